/*
 * Collects facts about the system from uname(), the os-release file and the locale variables.
 * os_release_value() and locale_tag() work purely on what they are passed, while current_os_info()
 * and current_locale_tag() do the reading and call them. Missing sources give empty strings rather
 * than errors.
 */
#include "lib/presence/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace torvex::presence {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string unquote(std::string_view value) {
  // Single-quoted text is taken literally; in double quotes a backslash is dropped and the
  // character after it kept, so "a\"b" becomes a"b. A lone quote character is not a pair and
  // stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::string os_release_value(std::string_view os_release, std::string_view key) {
  std::size_t pos = 0;
  while (pos < os_release.size()) {
    auto end = os_release.find('\n', pos);
    if (end == std::string_view::npos) end = os_release.size();
    std::string_view line = os_release.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Requiring = right after the key keeps VERSION from matching VERSION_ID=12, where that
    // position holds an underscore.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return unquote(line.substr(key.size() + 1));
    }
  }
  return {};
}

OsInfo current_os_info() {
  OsInfo info{
      .platform = "linux", .os_type = "linux", .family = "unix", .version = {}, .arch = {}, .exe_extension = {}};
  struct utsname names {};
  if (::uname(&names) == 0) {
    info.arch = names.machine;
    info.version = names.release;
  }
  std::string os_release = read_file("/etc/os-release");
  if (os_release.empty()) os_release = read_file("/usr/lib/os-release");
  // Without a VERSION_ID value, the kernel release set above remains.
  if (auto version = os_release_value(os_release, "VERSION_ID"); !version.empty()) info.version = version;
  return info;
}

std::string locale_tag(const char* lc_all, const char* lc_messages, const char* lang) {
  const char* value = nullptr;
  // The first variable with text decides, even if it says C: LC_ALL=C with LANG=de_DE gives an
  // empty tag. Null and empty both count as unset.
  for (const char* candidate : {lc_all, lc_messages, lang}) {
    if (candidate && *candidate) {
      value = candidate;
      break;
    }
  }
  if (!value) return {};
  std::string_view name{value};
  // "language[_territory][.codeset][@modifier]"
  name = name.substr(0, name.find_first_of(".@"));
  // The codeset is already cut off, so C.UTF-8 arrives here as C.
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag{name};
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string current_locale_tag() {
  return locale_tag(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace torvex::presence
