// Used only when src/presence.cmake is absent: the presence services are then not part of the
// build. They register no operations (calls to them answer "unknown operation") and setup
// creates no tray icon or shortcut.
#include "platform/linux/services.hpp"

namespace torvex::platform {

void register_global_shortcut_service(ServiceContext&) {}
void register_autostart_service(ServiceContext&) {}
void register_shell_service(ServiceContext&) {}
void register_notification_service(ServiceContext&) {}
void register_dialog_service(ServiceContext&) {}
void register_process_service(ServiceContext&) {}
void register_os_service(ServiceContext&) {}

Result<void> setup_presence(HostApp&) { return {}; }

}  // namespace torvex::platform
