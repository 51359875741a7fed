#pragma once
// The tray icon as a StatusNotifierItem that we export ourselves on the session bus, with its
// menu exported through DBusMenu. It registers with the StatusNotifierWatcher when one is on
// the bus, and again whenever a watcher appears later; with no watcher the app still runs and
// the item simply is not shown.
//
// Main thread only: create it, change it and destroy it on the thread that runs the GLib main
// loop; the menu handler is called there too.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::linux_presence {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayIconOptions {
  std::string item_id;                      // the item's Id property (stable across sessions)
  std::string title;                        // the item's Title property
  std::string tooltip;                      // tooltip at creation
  std::span<const unsigned char> icon_png;  // the icon image, PNG bytes
  std::vector<TrayMenuItem> menu;
  std::function<void(std::string_view id)> on_menu_item;  // called with the chosen item's id
};

struct TrayError {
  enum class Kind { no_session_bus, failed } kind;
  std::string message;
};

class TrayIcon {
 public:
  // Fails when the image cannot be decoded, the session bus cannot be reached or the menu
  // cannot be built; the watcher being absent is not a failure.
  static std::expected<std::unique_ptr<TrayIcon>, TrayError> create(TrayIconOptions options);

  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Sets the tooltip text and announces the change (NewToolTip). Never fails.
  void set_tooltip(std::string text);
  const std::string& tooltip() const;

  // Bus name the item is exported under, e.g. "org.kde.StatusNotifierItem-1234-1".
  const std::string& bus_name() const;

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvex::linux_presence
