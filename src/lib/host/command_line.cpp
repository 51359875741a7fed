#include "lib/host/command_line.hpp"

#include <utility>

#include "torvex/build_config.hpp"

namespace torvex::host {

namespace {
Launch only(Launch::Kind kind, std::string error = {}) {
  Launch launch;
  launch.kind = kind;
  launch.error = std::move(error);
  return launch;
}
}  // namespace

Launch parse_command_line(std::span<const std::string_view> args, bool ignore_unknown) {
  Launch launch;
  for (const auto arg : args) {
    if (arg == "--quick-deploy") {
      launch.quick_deploy = true;
    } else if (arg == "--version") {
      return only(Launch::Kind::version);
    } else if (arg == "--help" || arg == "-h") {
      return only(Launch::Kind::help);
    } else if (!ignore_unknown) {
      const auto what = arg.starts_with("-") ? "unknown option" : "unexpected argument";
      return only(Launch::Kind::usage_error, std::string(what) + " '" + std::string(arg) + "'");
    }
  }
  return launch;
}

std::string usage_line() { return "Usage: torvex [--quick-deploy | --version | --help]"; }

std::string help_text() {
  return usage_line() +
         "\n"
         "The Torvex desktop app. With the app already running, the launch goes to it.\n"
         "\n"
         "  --quick-deploy  bring the window forward and open quick deploy\n"
         "  --version       print the version and exit\n"
         "  --help          print this help and exit\n";
}

std::string version_text() { return std::string(build::product_name) + " " + std::string(build::version); }

}  // namespace torvex::host
