/*
 * Manages launch at login through one desktop entry file, whose presence and text are the only
 * record of the setting. The factory works out the file's path from the environment and the
 * program's path from /proc/self/exe. Enabling writes a complete entry for that program, disabling
 * deletes the file, and the query parses whatever the file holds now, so edits made by other
 * programs count. A missing home folder or program path is stored as an empty value and dealt with
 * when a method is called.
 */
#include "lib/presence/autostart.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace torvex::presence {
namespace {

// Quotes an argument of a desktop entry's Exec key: inside double quotes, '"', '`', '$' and
// '\' are escaped with a backslash; then every backslash is doubled again because the key's
// value is itself a string with escapes. A '%' is written as "%%" (field codes).
std::string quote_exec_argument(std::string_view arg) {
  // An empty argument is not plain: it has to be written as "" or it would vanish from the command
  // line.
  bool plain = !arg.empty();
  for (char c : arg) {
    // Only characters with no meaning in an Exec line may stay unquoted, so a path like
    // /usr/bin/torvex is written as it is and one with a space gets quotes.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' || c == '+')) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(arg);
  std::string quoted{"\""};
  for (char c : arg) {
    switch (c) {
      case '"': quoted += "\\\\\""; break;
      case '`': quoted += "\\\\`"; break;
      case '$': quoted += "\\\\$"; break;
      // One backslash becomes four: reading the key's string halves them to two, and undoing the
      // Exec quoting leaves one.
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      // Written as the escape \n, because a real line break would end the Exec key in the middle.
      case '\n': quoted += "\\n"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// A carriage return is trimmed at the end only, which lets lines ending in CRLF compare equal to
// plain ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string io_error(std::string_view what, const std::filesystem::path& file, int err) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(err);
}

}  // namespace

// Either pointer may be null, as std::getenv returns null for an unset variable.
std::filesystem::path autostart_dir(const char* xdg_config_home, const char* home) {
  // The XDG base directory rules ignore relative values.
  if (xdg_config_home && xdg_config_home[0] == '/') return std::filesystem::path(xdg_config_home) / "autostart";
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return {};
}

std::string autostart_entry(std::string_view executable) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=";
  text += kAutostartName;
  text += "\n";
  text += "Comment=Start ";
  text += kAutostartName;
  text += " when you log in\n";
  text += "Exec=" + quote_exec_argument(executable) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string executable_from_proc_link(std::string_view link_target, bool target_exists) {
  constexpr std::string_view deleted = " (deleted)";
  // "/opt/app (deleted)" becomes "/opt/app" when no such file exists. If the file exists, the
  // suffix is part of its real name and stays.
  if (!target_exists && link_target.size() > deleted.size() && link_target.ends_with(deleted)) {
    link_target.remove_suffix(deleted.size());
  }
  return std::string(link_target);
}

std::string running_executable() {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || target.empty()) return {};
  std::error_code ignored;
  // If the existence check itself fails, exists returns false and the suffix is dropped.
  return executable_from_proc_link(target.native(), std::filesystem::exists(target, ignored));
}

bool autostart_entry_active(std::string_view contents) {
  bool in_main_group = false;
  std::size_t pos = 0;
  // The last line sets pos one past the size, which ends the loop even without a final line break.
  // Empty text gets one pass over an empty line.
  while (pos <= contents.size()) {
    auto end = contents.find('\n', pos);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = trim(contents.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches this off again, so a Hidden key in an action's group has
      // no effect.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Key and value are compared exactly after trimming: "Hidden = true" turns the entry off,
    // "Hidden=True" does not.
    if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") return false;
  }
  return true;
}

Autostart::Autostart(std::filesystem::path entry_file, std::string executable)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)) {}

Autostart Autostart::for_current_user() {
  auto dir = autostart_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  // An empty folder must stay an empty path: joining the name to it would give a relative file in
  // the working directory.
  return Autostart(dir.empty() ? std::filesystem::path{} : dir / (std::string(kAutostartName) + ".desktop"),
                   running_executable());
}

std::expected<void, std::string> Autostart::enable() const {
  if (entry_file_.empty()) return std::unexpected("No home folder to keep the launch-at-login entry in");
  if (executable_.empty()) return std::unexpected("Cannot find the running program to start at login");
  std::error_code ec;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(entry_file_.parent_path(), ec);
  if (ec) return std::unexpected("Cannot create " + entry_file_.parent_path().string() + ": " + ec.message());

  // Written beside the target and renamed over it, so a half-written entry is never seen.
  auto temp = entry_file_;
  // The process id keeps two running copies from writing the same temporary file. Staying in the
  // same folder keeps the rename within one file system.
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(io_error("Cannot write", temp, errno));
    out << autostart_entry(executable_);
    // Forces buffered text out, so a full disk shows up here, before the old entry is replaced.
    out.flush();
    if (!out) {
      // Saved first, because removing the file can change errno.
      int err = errno;
      std::filesystem::remove(temp, ec);
      return std::unexpected(io_error("Cannot write", temp, err));
    }
  }
  std::filesystem::rename(temp, entry_file_, ec);
  if (ec) {
    // A separate code, so that the cleanup does not overwrite the rename error reported below.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected("Cannot write " + entry_file_.string() + ": " + ec.message());
  }
  return {};
}

std::expected<void, std::string> Autostart::disable() const {
  if (entry_file_.empty()) return {};
  std::error_code ec;
  // Removing a file that does not exist leaves ec clear, so disabling twice succeeds.
  std::filesystem::remove(entry_file_, ec);
  if (ec) return std::unexpected("Cannot remove " + entry_file_.string() + ": " + ec.message());
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  if (entry_file_.empty()) return false;
  std::ifstream in(entry_file_, std::ios::binary);
  if (!in) {
    // No file is the normal "off" state; any other failure to open is reported, since the setting
    // is then unknown.
    if (errno == ENOENT) return false;
    return std::unexpected(io_error("Cannot read", entry_file_, errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return autostart_entry_active(text.str());
}

}  // namespace torvex::presence
