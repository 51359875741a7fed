/*
 * Pins the tray's texts and its menu: the tooltip for a given count, the entries with their order,
 * and the action each menu id leads to. The tooltip cases run from a table, one test per row,
 * while the menu is checked entry by entry against constants.
 */
#include "lib/presence/tray_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace torvex::presence {
namespace {

struct TooltipCase {
  std::uint32_t count;
  const char* expected;
};

class TrayTooltip : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(TrayTooltip, MatchesTheCountTable) { EXPECT_EQ(tray_tooltip(GetParam().count), GetParam().expected); }

// Zero, one and many each have their own wording. The largest 32-bit count must print as
// 4294967295; passed through a signed int it would typically read -1.
INSTANTIATE_TEST_SUITE_P(Counts, TrayTooltip,
                         ::testing::Values(TooltipCase{0, "Torvex \u2014 all deployments live"},
                                           TooltipCase{1, "Torvex \u2014 1 deployment in progress"},
                                           TooltipCase{2, "Torvex \u2014 2 deployments in progress"},
                                           TooltipCase{10, "Torvex \u2014 10 deployments in progress"},
                                           TooltipCase{std::numeric_limits<std::uint32_t>::max(),
                                                       "Torvex \u2014 4294967295 deployments in progress"}),
                         [](const ::testing::TestParamInfo<TooltipCase>& info) {
                           // Gives names such as count_10, which stay unique only while no count
                           // appears twice in the table.
                           return "count_" + std::to_string(info.param.count);
                         });

TEST(TrayTooltip, UsesTheEmDashAndNoAsciiSubstitute) {
  const auto text = tray_tooltip(3);
  // These three bytes are U+2014 in UTF-8.
  EXPECT_NE(text.find("\xE2\x80\x94"), std::string::npos);
  EXPECT_EQ(text.find("--"), std::string::npos);
  EXPECT_EQ(kInitialTooltip, "Torvex");
}

TEST(TrayMenu, HasOpenDeployQuitInOrderWithTheirTexts) {
  // Stops the test here on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(kTrayMenu.size(), 3u);
  EXPECT_EQ(kTrayMenu[0].id, "open");
  EXPECT_EQ(kTrayMenu[0].label, "Open Torvex");
  EXPECT_EQ(kTrayMenu[1].id, "deploy");
  EXPECT_EQ(kTrayMenu[1].label, "Deploy\xE2\x80\xA6");  // one U+2026, not three full stops
  EXPECT_EQ(kTrayMenu[2].id, "quit");
  EXPECT_EQ(kTrayMenu[2].label, "Quit");
}

TEST(TrayMenu, MapsIdsToActionsAndIgnoresUnknownOnes) {
  EXPECT_EQ(menu_action("open"), MenuAction::open);
  EXPECT_EQ(menu_action("deploy"), MenuAction::deploy);
  EXPECT_EQ(menu_action("quit"), MenuAction::quit);
  // Ids match exactly: a capital, a trailing space or an added ellipsis gives none.
  for (const char* id : {"", "Open", "quit ", "settings", "deploy\xE2\x80\xA6"}) {
    EXPECT_EQ(menu_action(id), MenuAction::none) << id;
  }
}

}  // namespace
}  // namespace torvex::presence
