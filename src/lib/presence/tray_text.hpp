#pragma once
// Texts of the tray icon and its menu. Kept apart from the tray exporter so they can be
// checked without a display or a session bus.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvex::presence {

// Tooltip shown from creation until the first status update.
inline constexpr std::string_view kInitialTooltip = "Torvex";

// Id of the one tray icon the host creates.
inline constexpr std::string_view kTrayIconId = "main";

struct MenuEntry {
  std::string_view id;
  std::string_view label;
};

// The tray menu, in display order. No separators, no accelerators.
inline constexpr std::array<MenuEntry, 3> kTrayMenu{{
    {"open", "Open Torvex"},
    {"deploy", "Deploy\u2026"},
    {"quit", "Quit"},
}};

enum class MenuAction { open, deploy, quit, none };

// Maps a menu item id to what the host does with it; unknown ids do nothing.
MenuAction menu_action(std::string_view id);

// The line written to standard error (without its line break) when Alt+D cannot be registered.
std::string shortcut_warning(std::string_view error);

// Tooltip for the number of deployments that are queued or building.
std::string tray_tooltip(std::uint32_t building_count);

}  // namespace torvex::presence
