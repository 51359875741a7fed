#pragma once
// What the Linux platform layer offers the services: the GTK application, the main window and
// its web view, the shared bridge registry, events to the page, and the command hooks.
// One instance, created on the main thread at start-up, alive until the process ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/bridge/registry.hpp"
#include "lib/host/hooks.hpp"
#include "lib/settings/store.hpp"

namespace torvex::platform {

class HostApp {
 public:
  virtual ~HostApp() = default;

  virtual GtkApplication* application() = 0;
  // The window "main" and its web view; null before the window exists and after it closed.
  virtual GtkWindow* main_window() = 0;
  virtual WebKitWebView* web_view() = 0;

  // Shows, focuses and restores the main window; each step independent; no window: nothing.
  virtual void show_main_window() = 0;
  // Sends a host event to every listener in the page ("global-quick-deploy", payload null).
  virtual void emit(std::string_view event, const bridge::Json& payload) = 0;
  // Ends the event loop; the process exits with `status`.
  virtual void quit(int status) = 0;

  virtual bridge::Registry& registry() = 0;
  virtual host::Hooks& hooks() = 0;
  virtual settings::StoreRegistry& stores() = 0;
};

}  // namespace torvex::platform
