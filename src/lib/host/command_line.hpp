#pragma once
// The command line of the desktop app: `torvex [--quick-deploy | --version | --help]`. The
// launcher's "Quick deploy" action runs `torvex --quick-deploy`; nothing else is read.
//
// kAbout and kOptions are the one description of the command line: --help prints them, and the
// manual page torvex(1) is generated from them at build time (packaging/man_page.cpp).

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::host {

struct Launch {
  enum class Kind {
    run,          // start the app, or hand the launch over to the running one
    version,      // print version_text() to stdout, exit 0
    help,         // print help_text() to stdout, exit 0
    usage_error,  // print `error` and usage_line() to stderr, exit 2
  };
  Kind kind = Kind::run;
  bool quick_deploy = false;  // run: open quick deploy once the workspace is shown
  std::string error;          // usage_error: which argument was not understood
};

// The arguments after the program name in main()'s `argc` and `argv`. A program can be started
// with no arguments at all, not even its name (argc 0, argv holding only the closing null): then
// there are none after it either.
std::vector<std::string_view> arguments_after_program(int argc, const char* const* argv);

// `args` without the program name. The first of --version and --help decides; any other
// argument is a usage error unless `ignore_unknown` (the automation build, which its WebDriver
// starts with arguments of its own).
Launch parse_command_line(std::span<const std::string_view> args, bool ignore_unknown = false);

inline constexpr int kUsageExitStatus = 2;

// One option as --help and the manual page describe it.
struct OptionHelp {
  std::string_view name;   // the long name, as the usage line shows it
  std::string_view alias;  // a short name that means the same, or empty
  std::string_view text;   // what it does: lower case, no full stop
};

inline constexpr std::string_view kAbout =
    "The Torvex desktop app. With the app already running, the launch goes to it.";
inline constexpr std::array kOptions{
    OptionHelp{"--quick-deploy", "", "bring the window forward and open quick deploy"},
    OptionHelp{"--version", "", "print the version and exit"},
    OptionHelp{"--help", "-h", "print the usage and the options, then exit"},
};

std::string usage_line();    // "Usage: torvex [--quick-deploy | --version | --help]"
std::string help_text();     // the usage line, kAbout and one line per option
std::string version_text();  // "Torvex 1.0.0"

}  // namespace torvex::host
