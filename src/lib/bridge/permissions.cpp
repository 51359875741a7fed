#include "lib/bridge/permissions.hpp"

#include <algorithm>
#include <iterator>

namespace torvex::bridge {
namespace {

// Granted to the main window for the embedded page. Anything not listed is refused, notably:
// registering or removing global shortcuts; hiding, closing, minimising, maximising, moving,
// resizing, retitling or dragging a window; creating windows or web views; changing a web
// view; reading the computer's host name.
constexpr std::string_view permitted[] = {
    // Application information
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|platform_version",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // The action the app was launched with (the launcher's "Quick deploy"), taken once.
    "plugin:app|take_launch_action",
    // Events
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // Windows: reads, plus show / focus / restore and the internal maximise toggle
    "plugin:window|get_all_windows",
    "plugin:window|title",
    "plugin:window|theme",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|cursor_position",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|available_monitors",
    "plugin:window|monitor_from_point",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|show",
    "plugin:window|set_focus",
    "plugin:window|unminimize",
    // Web views
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // Menus and tray icons: everything
    "plugin:menu|*",
    "plugin:tray|*",
    // Images
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // Paths
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // Resources
    "plugin:resources|close",
    // Launch at login
    "plugin:autostart|enable",
    "plugin:autostart|disable",
    "plugin:autostart|is_enabled",
    // Dialogs
    "plugin:dialog|message",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|open",
    "plugin:dialog|save",
    // The save dialog that writes the page's text to the file the user chose there, once.
    "plugin:dialog|save_text",
    // Native HTTP fetch; the URL of plugin:http|fetch must also lie in the fetch scope
    // (lib/web/scope.hpp), checked by the service before any traffic.
    "plugin:http|fetch",
    "plugin:http|fetch_cancel",
    // Notifications: everything
    "plugin:notification|*",
    // OS information
    "plugin:os|platform",
    "plugin:os|os_type",
    "plugin:os|family",
    "plugin:os|version",
    "plugin:os|arch",
    "plugin:os|exe_extension",
    "plugin:os|locale",
    // Process
    "plugin:process|exit",
    "plugin:process|restart",
    // Shell
    "plugin:shell|open",
    // Key-value store: everything
    "plugin:store|*",
    // Secrets: the remembered sign-in token is kept in the system secret store, not in the
    // page's storage.
    "plugin:secrets|get",
    "plugin:secrets|set",
    "plugin:secrets|delete",
};

}  // namespace

std::span<const std::string_view> permitted_operations() { return permitted; }

bool is_permitted(std::string_view name) {
  if (!name.starts_with("plugin:")) return false;
  const auto bar = name.find('|');
  if (bar == std::string_view::npos || bar + 1 >= name.size()) return false;
  return std::any_of(std::begin(permitted), std::end(permitted), [&](std::string_view entry) {
    if (entry.ends_with("|*")) {
      return name.substr(0, bar + 1) == entry.substr(0, entry.size() - 1);
    }
    return entry == name;
  });
}

}  // namespace torvex::bridge
