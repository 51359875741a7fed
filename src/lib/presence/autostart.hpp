#pragma once
// Launch at login as an XDG autostart entry named after the product
// ($XDG_CONFIG_HOME/autostart/Torvex.desktop, default ~/.config/autostart/Torvex.desktop).
// The host only touches it when the UI asks; it never enables or disables it by itself.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvex::presence {

inline constexpr std::string_view kAutostartName = "Torvex";

// Folder of autostart entries from the XDG base directory variables (empty values fall back
// to ~/.config). Empty path when neither XDG_CONFIG_HOME nor HOME is usable.
std::filesystem::path autostart_dir(const char* xdg_config_home, const char* home);

// Contents of the entry that starts `executable` with no arguments.
std::string autostart_entry(std::string_view executable);

// The running program's path from the target of /proc/self/exe. Once the file has been replaced
// or removed (a package upgrade installs a new file under the same name) the kernel appends
// " (deleted)" to the target; that suffix is dropped when the target as read names no file
// (`target_exists` false), so the path names the installed program again.
std::string executable_from_proc_link(std::string_view link_target, bool target_exists);

// Whether an entry's text makes the desktop start it: present and not Hidden=true.
bool autostart_entry_active(std::string_view contents);

// The running program's path as executable_from_proc_link reads it; empty when unknown.
std::string running_executable();

class Autostart {
 public:
  // `entry_file` is the .desktop file, `executable` what it starts.
  Autostart(std::filesystem::path entry_file, std::string executable);

  // The file for this user, starting the running executable (/proc/self/exe, see
  // executable_from_proc_link).
  static Autostart for_current_user();

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  std::expected<bool, std::string> is_enabled() const;

  const std::filesystem::path& entry_file() const { return entry_file_; }

 private:
  std::filesystem::path entry_file_;
  std::string executable_;
};

}  // namespace torvex::presence
