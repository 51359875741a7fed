// The random fault profile: its draws (the pure function the server uses) and the real server
// answering by them, switched on from the command line or the admin API.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "faults.hpp"
#include "server_process.hpp"

using namespace devserver_test;
using devserver::ChaosProfile;
using devserver::chaos_draw;
using namespace std::chrono_literals;

namespace {

const std::string kApi = "/backend/api";

class ChaosShareTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChaosShareTest, SharesOfEachKindAreRoughlyTheProfile) {
  constexpr int kDraws = 100000;
  std::map<std::string, int> kinds;
  std::set<int> statuses;
  int shortest = ChaosProfile::kMaxDelayMs + 1, longest = 0;
  for (int n = 0; n < kDraws; ++n) {
    const auto fault = chaos_draw(GetParam(), n);
    if (!fault) continue;
    ++kinds[fault->kind];
    if (fault->kind == "status") statuses.insert(fault->status);
    if (fault->kind == "delay") {
      shortest = std::min(shortest, fault->delay_ms);
      longest = std::max(longest, fault->delay_ms);
    }
    if (fault->kind == "bad_json") {
      EXPECT_TRUE(json::parse(fault->raw_body, nullptr, false).is_discarded()) << fault->raw_body;
      EXPECT_EQ(fault->status, 200);
    }
  }
  const auto share = [&](const char* kind) { return 100.0 * kinds[kind] / kDraws; };
  EXPECT_NEAR(share("status"), 10.0, 0.6);
  EXPECT_NEAR(share("drop"), 3.0, 0.3);
  EXPECT_NEAR(share("delay"), 5.0, 0.4);
  EXPECT_NEAR(share("bad_json"), 2.0, 0.3);
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_EQ(statuses, (std::set<int>{500, 502, 503, 504}));
  // Slowed replies spread over 2–25 s.
  EXPECT_GE(shortest, 2000);
  EXPECT_LT(shortest, 2500);
  EXPECT_LE(longest, 25000);
  EXPECT_GT(longest, 24500);
}
INSTANTIATE_TEST_SUITE_P(Seeds, ChaosShareTest, ::testing::Values(0u, 1u, 42u, 9007199254740991u));

std::string describe(const std::optional<devserver::Fault>& f) {
  if (!f) return "none";
  return f->kind + "/" + std::to_string(f->status) + "/" + std::to_string(f->delay_ms) + "/" + f->raw_body;
}

TEST(ChaosDraw, SameSeedSameFaultsOtherSeedOthers) {
  std::vector<std::string> first, again, other;
  for (int n = 0; n < 2000; ++n) {
    first.push_back(describe(chaos_draw(2026, n)));
    again.push_back(describe(chaos_draw(2026, n)));
    other.push_back(describe(chaos_draw(2027, n)));
  }
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // Neighbouring requests are not tied together: runs of faults are as short as chance makes them.
  int longest_run = 0, run = 0;
  for (const auto& d : first) longest_run = std::max(longest_run, run = d == "none" ? 0 : run + 1);
  EXPECT_LT(longest_run, 8);
}

// ---- the server ------------------------------------------------------------------------------------

// What a client saw for one request: the fault kind it must have met, or "none".
std::string outcome(httplib::Client& http, const std::string& path, const std::string& token) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = http.Get(path, {{"Authorization", "Bearer " + token}});
  const auto took = std::chrono::steady_clock::now() - t0;
  // The client gives up after 1 s: a slowed reply (2 s or more) shows as no reply after that wait,
  // a dropped connection as no reply at once.
  if (!r) return took >= 900ms ? "delay" : "drop";
  if (r->status >= 500) return "status";
  if (json::parse(r->body, nullptr, false).is_discarded()) return "bad_json";
  return r->status == 200 ? "none" : "unexpected " + std::to_string(r->status);
}

std::vector<std::string> expected_kinds(std::uint64_t seed, int count) {
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) {
    const auto f = chaos_draw(seed, n);
    out.push_back(f ? f->kind : "none");
  }
  return out;
}

std::vector<std::string> logged_kinds(Api& admin, long long since) {
  std::vector<std::string> out;
  const json log = Api::body(admin.get("/__admin/requests?since=" + std::to_string(since)));
  for (const auto& e : log["requests"]) out.push_back(e.value("fault", "none"));
  return out;
}

class ChaosServerTest : public ::testing::TestWithParam<bool> {};

TEST_P(ChaosServerTest, EveryApiRouteAnswersByTheSeedAdminAndPreflightNever) {
  constexpr std::uint64_t kSeed = 77;
  constexpr int kRequests = 60;
  const bool from_flag = GetParam();
  std::vector<std::string> args = {"--step-ms", "15", "--no-live-seed", "--quiet"};
  if (from_flag) args.insert(args.end(), {"--chaos", std::to_string(kSeed)});
  ServerProcess server(args);
  Api admin(server.port());
  // A token from the admin API: signing in would itself be a request under chaos.
  const std::string token = Api::body(admin.post("/__admin/tokens", "{}"))["token"];
  if (!from_flag) {
    auto on = admin.post("/__admin/chaos", json{{"seed", kSeed}}.dump());
    ASSERT_EQ(on->status, 200) << on->body;
  }
  EXPECT_EQ(Api::body(admin.get("/__admin/chaos"))["enabled"], true);

  // Both services, several routes: the n-th request meets the n-th draw, whatever its route.
  const std::vector<std::string> routes = {kApi + "/deployments?limit=5", kApi + "/bootstrap", "/bralen/api/auth/me",
                                           kApi + "/monitoring/servers-summary", kApi + "/version"};
  httplib::Client http("127.0.0.1", server.port());
  http.set_read_timeout(1, 0);
  std::vector<std::string> seen;
  for (int i = 0; i < kRequests; ++i) {
    seen.push_back(outcome(http, routes[i % routes.size()], token));
    // Admin routes and preflights in between are never faulted and take no draw.
    EXPECT_EQ(admin.get("/__admin/health")->status, 200);
    auto preflight = admin.http.Options(kApi + "/bootstrap", {{"Origin", "torvex://localhost"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
  }
  const auto expected = expected_kinds(kSeed, kRequests);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(logged_kinds(admin, 0), expected);
  const json state = Api::body(admin.get("/__admin/chaos"));
  EXPECT_EQ(state["seed"], kSeed);
  EXPECT_EQ(state["requests"], kRequests);
  EXPECT_EQ(state["faults"]["delay"], std::count(expected.begin(), expected.end(), "delay"));

  // Switched on again with the same seed, the same sequence of requests meets the same faults.
  const long long mark = Api::body(admin.get("/__admin/requests"))["last_id"];
  ASSERT_EQ(admin.post("/__admin/chaos", json{{"seed", kSeed}}.dump())->status, 200);
  for (int i = 0; i < kRequests; ++i) outcome(http, routes[i % routes.size()], token);
  EXPECT_EQ(logged_kinds(admin, mark), expected);

  // Off: every request is answered normally again.
  const json off = Api::body(admin.del("/__admin/chaos"));
  EXPECT_EQ(off["enabled"], false);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(outcome(http, routes[i % routes.size()], token), "none");
}
INSTANTIATE_TEST_SUITE_P(SwitchedOn, ChaosServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromTheFlag" : "FromTheAdminApi"; });

TEST(ChaosAdmin, RefusesBadSeedsAndResetGoesBackToHowTheServerStarted) {
  ServerProcess server({"--no-live-seed", "--quiet", "--chaos", "5"});
  Api admin(server.port());
  for (const char* body : {"{}", R"({"seed":-1})", R"({"seed":"5"})", R"({"seed":1.5})", R"({"seed":9007199254740992})"})
    EXPECT_EQ(admin.post("/__admin/chaos", body)->status, 400) << body;
  ASSERT_EQ(admin.del("/__admin/chaos")->status, 200);
  ASSERT_EQ(admin.post("/__admin/reset", "")->status, 200);
  const json state = Api::body(admin.get("/__admin/chaos"));
  EXPECT_EQ(state["enabled"], true);
  EXPECT_EQ(state["seed"], 5);
  EXPECT_EQ(state["requests"], 0);
}

}  // namespace
