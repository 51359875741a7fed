// Writes the manual page torvex(1): the template torvex.1.in (already configured by CMake) with
// its command-line parts filled in from the same table --help prints (lib/host/command_line.hpp).
//
//   torvex-man-page <template> <output>
//
// The template's lines %SYNOPSIS%, %ABOUT% and %OPTIONS% are replaced by roff text; any other
// line is copied as it is.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/host/command_line.hpp"

namespace {

using torvex::host::kAbout;
using torvex::host::kOptions;

// Plain text as roff: backslashes and hyphens escaped (a bare '-' may be set as a hyphen, not the
// minus an option needs), and a control character at the start of a line made literal.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// "print the version and exit" -> "Print the version and exit."
std::string sentence(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(out.front())));
  return out + ".";
}

std::string synopsis() {
  std::string line = ".B torvex\n[";
  for (const auto& option : kOptions) {
    if (&option != kOptions.data()) line += " | ";
    line += "\\fB" + roff(option.name) + "\\fR";
  }
  return line + "]\n";
}

std::string options() {
  std::string out;
  for (const auto& option : kOptions) {
    out += ".TP\n.B ";
    if (!option.alias.empty()) out += roff(option.alias) + ", ";
    out += roff(option.name) + "\n" + roff(sentence(option.text)) + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: torvex-man-page <template> <output>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "torvex-man-page: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream page;
  bool filled[3] = {false, false, false};
  for (std::string line; std::getline(in, line);) {
    if (line == "%SYNOPSIS%") page << synopsis(), filled[0] = true;
    else if (line == "%ABOUT%") page << roff(kAbout) << "\n", filled[1] = true;
    else if (line == "%OPTIONS%") page << options(), filled[2] = true;
    else page << line << "\n";
  }
  if (!filled[0] || !filled[1] || !filled[2]) {
    std::fprintf(stderr, "torvex-man-page: %s lacks a line %s\n", argv[1], "%SYNOPSIS%, %ABOUT% or %OPTIONS%");
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << page.str();
  if (!out.flush()) {
    std::fprintf(stderr, "torvex-man-page: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
