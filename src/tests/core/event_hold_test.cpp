// The host event kept for a page that starts listening a moment late.
#include "lib/bridge/event_hold.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/row_label.hpp"

using namespace torvex;
using bridge::EventHold;
using bridge::Json;
using std::chrono::milliseconds;

namespace {

const auto t0 = EventHold::Clock::time_point{} + std::chrono::hours(1);
constexpr const char* kQuick = "global-quick-deploy";

struct Case {
  std::string label;
  std::string sent;      // sent while no page listened for it
  milliseconds listen;   // when the page starts listening for quick deploy, after it was sent
  bool delivered;
};

class QuickDeployHold : public testing::TestWithParam<Case> {};

TEST_P(QuickDeployHold, DeliversAQuickDeployNoOlderThanFiveSeconds) {
  const auto& c = GetParam();
  auto hold = bridge::quick_deploy_hold();
  hold.keep(c.sent, Json(nullptr), t0);
  const auto taken = hold.take(kQuick, t0 + c.listen);
  EXPECT_EQ(taken.has_value(), c.delivered);
  if (taken) {
    EXPECT_EQ(*taken, Json(nullptr));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickDeployHold,
    testing::Values(Case{"ListenedAtOnce", kQuick, milliseconds(0), true},
                    Case{"ListenedAMomentLater", kQuick, milliseconds(300), true},
                    Case{"ListenedAtFiveSeconds", kQuick, milliseconds(5000), true},
                    Case{"ListenedJustTooLate", kQuick, milliseconds(5001), false},
                    Case{"ListenedMuchLater", kQuick, milliseconds(60000), false},
                    // Only quick deploy is kept; a notification's "open-deployment" is not.
                    Case{"OtherEventNotKept", "open-deployment", milliseconds(0), false}),
    tests::RowLabel{});

TEST(QuickDeployHold, DeliversOnceOnly) {
  auto hold = bridge::quick_deploy_hold();
  hold.keep(kQuick, Json(nullptr), t0);
  EXPECT_TRUE(hold.take(kQuick, t0 + milliseconds(100)));
  EXPECT_FALSE(hold.take(kQuick, t0 + milliseconds(200)));
}

TEST(QuickDeployHold, ListeningForAnotherEventLeavesItKept) {
  auto hold = bridge::quick_deploy_hold();
  hold.keep(kQuick, Json(nullptr), t0);
  EXPECT_FALSE(hold.take("open-deployment", t0 + milliseconds(100)));
  EXPECT_TRUE(hold.take(kQuick, t0 + milliseconds(200)));
}

TEST(QuickDeployHold, KeepsOneTheNewestCountsFromItsOwnTime) {
  auto hold = bridge::quick_deploy_hold();
  hold.keep(kQuick, Json(nullptr), t0);
  hold.keep(kQuick, Json(nullptr), t0 + milliseconds(4000));
  // Nine seconds after the first press and five after the second: the second is delivered.
  EXPECT_TRUE(hold.take(kQuick, t0 + milliseconds(9000)));
  EXPECT_FALSE(hold.take(kQuick, t0 + milliseconds(9001)));
}

TEST(QuickDeployHold, OneTooOldIsLetGoAndAPressAfterItIsKept) {
  auto hold = bridge::quick_deploy_hold();
  hold.keep(kQuick, Json(nullptr), t0);
  EXPECT_FALSE(hold.take(kQuick, t0 + milliseconds(6000)));
  hold.keep(kQuick, Json(nullptr), t0 + milliseconds(7000));
  EXPECT_TRUE(hold.take(kQuick, t0 + milliseconds(7500)));
}

TEST(EventHold, KeepsThePayloadAsSent) {
  EventHold hold({"probe"}, milliseconds(10));
  hold.keep("probe", Json{{"n", 3}}, t0);
  EXPECT_EQ(hold.take("probe", t0), (Json{{"n", 3}}));
}

}  // namespace
