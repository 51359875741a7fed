// X11 form of the Alt+D grab, and the choice between it and the portal.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <array>

#include "platform/linux/presence/global_shortcut.hpp"

namespace torvex::linux_presence {

// Grabs Alt+D on the X11 root window, or hands the request to the portal when the default display
// is not X11. Registration builds the shortcut object, then takes the grabs; only if all succeed
// does it add an event filter on the root window. That filter turns key events into handler calls,
// using one flag to tell a new press from a repeat. The filter holds a bare pointer to the object,
// so destruction removes it.
std::expected<std::unique_ptr<GlobalShortcut>, std::string> register_portal_shortcut(
    GlobalShortcut::PressHandler on_press);

namespace {

class X11Shortcut final : public GlobalShortcut {
 public:
  X11Shortcut(GdkDisplay* display, PressHandler on_press) : display_(display), on_press_(std::move(on_press)) {
    xdisplay_ = gdk_x11_display_get_xdisplay(display_);
    root_ = DefaultRootWindow(xdisplay_);
    root_gdk_ = gdk_get_default_root_window();
    keycode_ = XKeysymToKeycode(xdisplay_, XK_d);
    // The bit NumLock sits on depends on the keyboard map; 0 means no modifier carries it. With
    // Mod2Mask (16) and LockMask (2) the variants are 0, 2, 16 and 18.
    unsigned int numlock = XkbKeysymToModifiers(xdisplay_, XK_Num_Lock);
    if (numlock == 0) numlock = Mod2Mask;
    lock_variants_ = {0u, static_cast<unsigned>(LockMask), numlock, LockMask | numlock};
  }

  ~X11Shortcut() override {
    if (grabbed_) ungrab();
    if (filter_added_) gdk_window_remove_filter(root_gdk_, &X11Shortcut::filter, this);
  }

  std::expected<void, std::string> grab() {
    if (keycode_ == 0) return std::unexpected("The keyboard has no D key");
    // Grab errors arrive asynchronously. The trap keeps GDK from ending the process on one, and
    // popping it waits for the server, so the code covers all four requests.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int locks : lock_variants_) {
      XGrabKey(xdisplay_, keycode_, Mod1Mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
    }
    const int error_code = gdk_x11_display_error_trap_pop(display_);
    if (error_code != 0) {
      // Release whatever part of the combination we did get.
      ungrab();
      char text[256] = {};
      XGetErrorText(xdisplay_, error_code, text, sizeof text);
      return std::unexpected(std::string(text));
    }
    grabbed_ = true;
    gdk_window_add_filter(root_gdk_, &X11Shortcut::filter, this);
    filter_added_ = true;
    return {};
  }

 private:
  // Also runs after a partly failed grab: XUngrabKey leaves other clients' grabs alone, and errors
  // are dropped.
  void ungrab() {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int locks : lock_variants_) XUngrabKey(xdisplay_, keycode_, Mod1Mask | locks, root_);
    gdk_x11_display_error_trap_pop_ignored(display_);
    grabbed_ = false;
  }

  static GdkFilterReturn filter(GdkXEvent* gdk_xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcut*>(data);
    auto* event = static_cast<XEvent*>(gdk_xevent);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != self->keycode_) {
      return GDK_FILTER_CONTINUE;
    }
    // The release ends the press whatever modifiers are still down (Alt may go up first).
    if (event->type == KeyRelease) {
      // Only a release that follows a counted press is swallowed.
      const bool ours = self->pressed_;
      self->pressed_ = false;
      return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }
    // Lock bits are left out: Alt with both locks, 8+2+16 = 26, masks to 8 and matches, while
    // Alt+Shift gives 9 and passes through.
    constexpr unsigned int kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    if ((event->xkey.state & kRelevant) != Mod1Mask) return GDK_FILTER_CONTINUE;
    // With detectable auto-repeat, a held key sends presses without releases: one action.
    if (!self->pressed_) {
      self->pressed_ = true;
      if (self->on_press_) self->on_press_(static_cast<std::uint32_t>(event->xkey.time));
    }
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* display_;
  Display* xdisplay_ = nullptr;
  Window root_ = 0;
  GdkWindow* root_gdk_ = nullptr;
  KeyCode keycode_ = 0;
  std::array<unsigned int, 4> lock_variants_{};
  bool grabbed_ = false;
  bool filter_added_ = false;
  bool pressed_ = false;
  PressHandler on_press_;
};

}  // namespace

std::expected<std::unique_ptr<GlobalShortcut>, std::string> GlobalShortcut::register_alt_d(PressHandler on_press) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected("No display is open");
  if (GDK_IS_X11_DISPLAY(display)) {
    // Without this, each repeat would bring a release that clears pressed_, and a held key would
    // fire repeatedly.
    XkbSetDetectableAutoRepeat(gdk_x11_display_get_xdisplay(display), True, nullptr);
    auto shortcut = std::make_unique<X11Shortcut>(display, std::move(on_press));
    if (auto grabbed = shortcut->grab(); !grabbed) return std::unexpected(grabbed.error());
    return shortcut;
  }
  return register_portal_shortcut(std::move(on_press));
}

}  // namespace torvex::linux_presence
