// Which deployment ids a notification carries to the window.
#include "lib/presence/deployment_id.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/row_label.hpp"

namespace torvex::presence {
namespace {

// One row of the table: the id handed to the check and the exact answer it must give.
struct Case {
  std::string label;
  // A std::string rather than a C string, so that a row can hold a NUL. The Nul row is three
  // characters long; cut at the NUL it would read 17, which is taken.
  std::string id;
  bool taken;
};

class DeploymentId : public ::testing::TestWithParam<Case> {};

TEST_P(DeploymentId, LettersDigitsUnderscoreAndDashUpTo128) { EXPECT_EQ(is_deployment_id(GetParam().id), GetParam().taken); }

// The two long rows pin the limit from both sides: 128 characters pass, 129 do not. NonAsciiLetter
// and FullwidthDigit hold a real letter and real digits, so a check that went by Unicode classes
// instead of ASCII would fail here.
INSTANTIATE_TEST_SUITE_P(
    Ids, DeploymentId,
    ::testing::Values(Case{"Number", "17", true},
                      Case{"LettersDigitsUnderscoreDash", "dep_01HZ-x9aB", true},
                      Case{"OneCharacter", "a", true},
                      Case{"LongestTaken", std::string(128, 'z'), true},
                      Case{"OneTooLong", std::string(129, 'z'), false},
                      Case{"Empty", "", false},
                      Case{"Space", "12 34", false},
                      Case{"Dot", "1.2", false},
                      Case{"PathUpwards", "../settings", false},
                      Case{"Slash", "a/b", false},
                      Case{"Query", "17?tab=log", false},
                      Case{"Fragment", "17#x", false},
                      Case{"Markup", "<b>17</b>", false},
                      Case{"Quote", "17\"", false},
                      Case{"Colon", "javascript:alert(1)", false},
                      Case{"Newline", "17\n", false},
                      Case{"Nul", std::string("17\0", 3), false},
                      Case{"NonAsciiLetter", "d\u00e9p", false},
                      Case{"FullwidthDigit", "\uff11\uff17", false},
                      Case{"RightToLeftOverride", "17\u202e", false}),
    tests::RowLabel{});

}  // namespace
}  // namespace torvex::presence
