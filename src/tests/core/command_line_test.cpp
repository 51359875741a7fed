/*
 * Checks how the program's arguments become a decision on what to launch.
 * `arguments_after_program` turns the raw count and array into a list without the program's name,
 * and `parse_command_line` turns such a list into a kind, a quick-deploy flag and an error text.
 * The two are tested apart, so the parser's rows start from ready-made lists. The usage, help and
 * version texts are checked last.
 */
#include "lib/host/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex::host {
namespace {

using Kind = Launch::Kind;

struct Case {
  std::vector<std::string_view> args;
  bool ignore_unknown;
  Kind kind;
  bool quick_deploy;
  std::string error;
};

class CommandLine : public testing::TestWithParam<Case> {};

// All three fields are compared in each row, so a row also states what must stay unset: no error
// text unless the kind is `usage_error`, and no quick deploy unless the program runs.
TEST_P(CommandLine, Parses) {
  const auto& c = GetParam();
  const auto launch = parse_command_line(c.args, c.ignore_unknown);
  EXPECT_EQ(launch.kind, c.kind);
  EXPECT_EQ(launch.quick_deploy, c.quick_deploy);
  EXPECT_EQ(launch.error, c.error);
}

// Repeating `--quick-deploy` is the same as giving it once. It is dropped when a later argument
// asks for the version or is wrong. `--help` ends the parsing, so `--bogus` after it is not
// reported. An argument that starts with a dash is an "unknown option", another one an "unexpected
// argument".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(Case{{}, false, Kind::run, false, ""},
                    Case{{"--quick-deploy"}, false, Kind::run, true, ""},
                    Case{{"--quick-deploy", "--quick-deploy"}, false, Kind::run, true, ""},
                    Case{{"--version"}, false, Kind::version, false, ""},
                    Case{{"--help"}, false, Kind::help, false, ""},
                    Case{{"-h"}, false, Kind::help, false, ""},
                    // The first of --version and --help decides, also after --quick-deploy.
                    Case{{"--quick-deploy", "--version", "--help"}, false, Kind::version, false, ""},
                    Case{{"--help", "--bogus"}, false, Kind::help, false, ""},
                    Case{{"--bogus"}, false, Kind::usage_error, false, "unknown option '--bogus'"},
                    Case{{"--quick-deploy", "-x"}, false, Kind::usage_error, false, "unknown option '-x'"},
                    Case{{"--quick-deploy=1"}, false, Kind::usage_error, false, "unknown option '--quick-deploy=1'"},
                    Case{{"https://example.test"}, false, Kind::usage_error, false,
                         "unexpected argument 'https://example.test'"},
                    // The automation build ignores what its WebDriver adds.
                    Case{{"--automation", "--quick-deploy"}, true, Kind::run, true, ""},
                    Case{{"--automation"}, true, Kind::run, false, ""}));

TEST(CommandLine, ArgumentsAfterTheProgramName) {
  using Args = std::vector<std::string_view>;
  // The arrays end in a null pointer, as the `argv` given to `main` does.
  const char* none[] = {nullptr};
  const char* name_only[] = {"torvex", nullptr};
  const char* two[] = {"/usr/bin/torvex", "--quick-deploy", "--version", nullptr};
  const char* empty_name[] = {"", "--help", nullptr};
  // Started with nothing at all, not even the program's name: no arguments, nothing read past argv.
  EXPECT_EQ(arguments_after_program(0, none), Args{});
  EXPECT_EQ(arguments_after_program(0, nullptr), Args{});
  EXPECT_EQ(arguments_after_program(-1, none), Args{});
  EXPECT_EQ(arguments_after_program(1, name_only), Args{});
  EXPECT_EQ(arguments_after_program(3, two), (Args{"--quick-deploy", "--version"}));
  // The first entry is skipped by position, even when it is empty.
  EXPECT_EQ(arguments_after_program(2, empty_name), Args{"--help"});
  // A count larger than what argv holds stops at its closing null.
  EXPECT_EQ(arguments_after_program(5, name_only), Args{});
}

TEST(CommandLineTexts, NameTheOptionsAndTheVersion) {
  EXPECT_EQ(usage_line(), "Usage: torvex [--quick-deploy | --version | --help]");
  const auto help = help_text();
  // `rfind` with position 0 can match only at the start, so this checks that the help begins with
  // the usage line.
  EXPECT_EQ(help.rfind(usage_line(), 0), 0u);
  for (const char* option : {"--quick-deploy", "--version", "--help"}) EXPECT_NE(help.find(option), std::string::npos);
  EXPECT_EQ(version_text(), "Torvex 1.0.0");
}

}  // namespace
}  // namespace torvex::host
