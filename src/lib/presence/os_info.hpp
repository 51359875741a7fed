#pragma once
// What the page may learn about the operating system: the values the start-up script hands
// to every page at load time, and the locale on request.

#include <string>
#include <string_view>

namespace torvex::presence {

struct OsInfo {
  std::string platform;       // "linux"
  std::string os_type;        // "linux"
  std::string family;         // "unix"
  std::string version;        // VERSION_ID of /etc/os-release, else the kernel release
  std::string arch;           // "x86_64", "aarch64", ...
  std::string exe_extension;  // "" on Linux
};

// Value of `key` in os-release text (quotes removed, escapes undone); empty when absent.
std::string os_release_value(std::string_view os_release, std::string_view key);

// Gathers the values from uname() and /etc/os-release (or /usr/lib/os-release).
OsInfo current_os_info();

// BCP 47 tag from POSIX locale values in the usual order of precedence (LC_ALL, LC_MESSAGES,
// LANG), e.g. "de_DE.UTF-8" -> "de-DE". Empty when only the C/POSIX locale is set.
std::string locale_tag(const char* lc_all, const char* lc_messages, const char* lang);

// The locale of the running process, or empty.
std::string current_locale_tag();

}  // namespace torvex::presence
