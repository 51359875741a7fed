#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace torvex::presence::testing {

// The whole content of a file, or the empty text when it cannot be read.
inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace torvex::presence::testing
