/*
 * Turns program arguments into a Launch value and builds the usage, help and version texts,
 * leaving printing and exiting to the caller. The texts are built from kOptions, but
 * parse_command_line compares against its own literals, so a new option has to be added in both
 * places.
 */
#include "lib/host/command_line.hpp"

#include <algorithm>
#include <utility>

#include "torvex/build_config.hpp"

namespace torvex::host {

namespace {
// Starts from a fresh Launch, so `--quick-deploy --version` yields version with quick_deploy
// false.
Launch only(Launch::Kind kind, std::string error = {}) {
  Launch launch;
  launch.kind = kind;
  launch.error = std::move(error);
  return launch;
}
}  // namespace

std::vector<std::string_view> arguments_after_program(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  if (argc < 2 || !argv) return args;
  // The views point into argv, which must outlive them. A null entry ends the list even if argc
  // promises more.
  for (int i = 1; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return args;
}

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

std::string usage_line() {
  std::string line = "Usage: torvex [";
  for (const auto& option : kOptions) {
    // Comparing addresses tells the first option apart, which gets no separator before it.
    if (&option != kOptions.data()) line += " | ";
    line += option.name;
  }
  return line + "]";
}

std::string help_text() {
  // "  -h, --help      text": short names in their own column, texts lined up after the longest.
  const auto names = [](const OptionHelp& option) {
    return option.alias.empty() ? "    " + std::string(option.name)
                                : std::string(option.alias) + ", " + std::string(option.name);
  };
  // The longest left part is "--quick-deploy" with its four-space indent, 18 characters. "-h,
  // --help" has 10, so it is followed by 18 - 10 + 2 = 10 spaces.
  std::size_t width = 0;
  for (const auto& option : kOptions) width = std::max(width, names(option).size());
  std::string text = usage_line() + "\n" + std::string(kAbout) + "\n\n";
  for (const auto& option : kOptions) {
    const auto left = names(option);
    text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(option.text) + "\n";
  }
  return text;
}

std::string version_text() { return std::string(build::product_name) + " " + std::string(build::version); }

}  // namespace torvex::host
