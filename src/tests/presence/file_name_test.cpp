// The suggested name of a save dialog, made plain before the dialog shows it.
#include "lib/presence/file_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/row_label.hpp"

namespace torvex::presence {
namespace {

struct Case {
  std::string label;
  std::string suggested;
  std::string shown;
};

class SafeFileName : public ::testing::TestWithParam<Case> {};

TEST_P(SafeFileName, KeepsLettersDigitsSpaceDotUnderscoreDashAndReplacesTheRest) {
  EXPECT_EQ(safe_file_name(GetParam().suggested), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileName,
    ::testing::Values(
        Case{"PlainLogName", "shop-front_2024-05-01 1842.log", "shop-front_2024-05-01 1842.log"},
        Case{"Empty", "", ""},
        Case{"LettersOfOtherScripts", "d\u00e9ploiement \u30c7\u30d7\u30ed\u30a4.log",
             "d\u00e9ploiement \u30c7\u30d7\u30ed\u30a4.log"},
        // A letter typed as a base and a combining accent is the one composed letter.
        Case{"DecomposedLetterComposed", "de\u0301ploiement.log", "d\u00e9ploiement.log"},
        Case{"DigitsOfOtherScripts", "log \u0663\u0664.txt", "log \u0663\u0664.txt"},
        Case{"LeadingDotHiddenFile", ".bash_login", "_bash_login"},
        Case{"OnlyTheFirstDotIsLeading", "..log", "_.log"},
        Case{"Dot", ".", "_"},
        Case{"DotDot", "..", "_."},
        Case{"PathUpwards", "../../etc/passwd", "_._.._etc_passwd"},
        Case{"Slash", "logs/today.log", "logs_today.log"},
        Case{"Backslash", "logs\\today.log", "logs_today.log"},
        Case{"RightToLeftOverride", "log\u202egol.exe", "log_gol.exe"},
        Case{"OtherBidiMarks", "\u200fa\u2066b\u2069\u200e.log", "_a_b__.log"},
        Case{"ZeroWidthSpace", "\u200blog.txt", "_log.txt"},
        Case{"ControlCharacters", "a\tb\nc\rd\x7f" "e", "a_b_c_d_e"},
        Case{"NulInside", std::string("a\0b.log", 7), "a_b.log"},
        Case{"ShellAndWindowsCharacters", "a:b*c?d\"e<f>g|h$(i)`j`.log", "a_b_c_d_e_f_g_h__i__j_.log"},
        Case{"NoBreakSpaceIsNotASpace", "a\u00a0b.log", "a_b.log"},
        Case{"FullwidthSlash", "a\uff0fb.log", "a_b.log"},
        Case{"Emoji", "ship \U0001F680.log", "ship _.log"},
        // Bytes that are not UTF-8 are replaced one by one; what follows them is kept.
        Case{"InvalidUtf8", "\xff\xfe" "log\xc3" ".txt", "__log_.txt"},
        Case{"LongNameStaysInOneFileNameOf255Bytes", std::string(300, 'a'), std::string(255, 'a')},
        Case{"LongNameCutBetweenLetters", std::string(254, 'a') + "\u00e9\u00e9", std::string(254, 'a')}),
    tests::RowLabel{});

}  // namespace
}  // namespace torvex::presence
