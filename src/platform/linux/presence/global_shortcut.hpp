#pragma once
// The system-wide Alt+D shortcut. On X11 a passive key grab on the root window, taken for
// every combination of the lock modifiers (NumLock, CapsLock) so it also fires with those on.
// On Wayland the desktop's GlobalShortcuts portal, where the desktop offers one.
//
// Needs an initialised GDK display; main thread only. The press handler runs on the main
// thread, once per press (key repeat and the release do nothing).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace torvex::linux_presence {

class GlobalShortcut {
 public:
  // `timestamp` is the event time of the press (0 when the backend gives none), for focus.
  using PressHandler = std::function<void(std::uint32_t timestamp)>;

  // Registers Alt+D. The error is the system's own text, e.g. the X error
  // "BadAccess (attempt to access private resource denied)" when another client holds it.
  static std::expected<std::unique_ptr<GlobalShortcut>, std::string> register_alt_d(PressHandler on_press);

  virtual ~GlobalShortcut() = default;

 protected:
  GlobalShortcut() = default;
};

}  // namespace torvex::linux_presence
