#pragma once
// The command line of the desktop app: `torvex [--quick-deploy | --version | --help]`. The
// launcher's "Quick deploy" action runs `torvex --quick-deploy`; nothing else is read.

#include <span>
#include <string>
#include <string_view>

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

// `args` without the program name. The first of --version and --help decides; any other
// argument is a usage error unless `ignore_unknown` (the automation build, which its WebDriver
// starts with arguments of its own).
Launch parse_command_line(std::span<const std::string_view> args, bool ignore_unknown = false);

inline constexpr int kUsageExitStatus = 2;

std::string usage_line();    // "Usage: torvex [--quick-deploy | --version | --help]"
std::string help_text();     // the usage line and one line per option
std::string version_text();  // "Torvex 1.0.0"

}  // namespace torvex::host
