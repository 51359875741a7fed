#pragma once
// The ten platform services, registered at start-up in this order (register_services in
// services.cpp calls them one after the other):
//
//    1 single-instance guard        register_single_instance_service   single_instance.cpp
//    2 global shortcut              register_global_shortcut_service   presence
//    3 launch at login              register_autostart_service         presence
//    4 shell                        register_shell_service             presence
//    5 key-value store              register_store_service             store_service.cpp
//    6 notifications                register_notification_service      presence
//    7 native HTTP fetch            register_http_service              http_service.cpp
//    8 dialogs                      register_dialog_service            presence
//    9 process                      register_process_service           presence
//   10 OS information               register_os_service                presence
//
// Each function declares the service's operations on ctx.app.registry() (see
// src/lib/bridge/registry.hpp for how) and may add a start-up script that runs in every page
// before the page's own scripts. Whether the page may call an operation is decided by the
// permission set (src/lib/bridge/permissions.cpp), not here.
//
// The presence functions (2, 3, 4, 6, 8, 9, 10) and setup_presence live in
// src/platform/linux/presence/ and are added by src/presence.cmake. Without that file the
// build uses presence/fallback.cpp, which registers nothing and sets nothing up.
//
// Start-up (src/platform/linux/app.cpp): services are registered before the main window
// exists; then the host commands; then the window; then setup: step 4 (settings) followed by
// setup_presence (steps 5 to 7: tray menu, tray icon, Alt+D). An error from setup_presence
// ends start-up with "Torvex desktop app failed to run".

#include <string>

#include "lib/util/result.hpp"
#include "platform/linux/host_app.hpp"

namespace torvex::platform {

struct ServiceContext {
  HostApp& app;
  // Adds a script injected at document start into every page of the main window, after the
  // bridge script (so window.__TORVEX__ exists) and before the page's own scripts.
  std::function<void(std::string source)> add_user_script;
  // The automation build (tests only): services may offer test seams.
  bool automation = false;
};

void register_services(ServiceContext& ctx);  // all ten, in order

void register_single_instance_service(ServiceContext& ctx);
void register_global_shortcut_service(ServiceContext& ctx);
void register_autostart_service(ServiceContext& ctx);
void register_shell_service(ServiceContext& ctx);
void register_store_service(ServiceContext& ctx);
void register_notification_service(ServiceContext& ctx);
void register_http_service(ServiceContext& ctx);
void register_dialog_service(ServiceContext& ctx);
void register_process_service(ServiceContext& ctx);
void register_os_service(ServiceContext& ctx);

// Setup steps 5 to 7. Runs on the main thread after the settings step, with the main window
// already created. Installs app.hooks().tray / .opener as it sees fit. Writes the Alt+D warning
// line itself when the shortcut cannot be registered; returns an error only for failures that
// must end start-up (menu or tray icon cannot be created, no icon).
Result<void> setup_presence(HostApp& app);

// The application's 32 × 32 RGBA icon as PNG bytes from the build (icons/32x32.png); also
// the window icon. Empty if the build has none.
std::string_view app_icon_png_32();

}  // namespace torvex::platform
