// Service 1: one instance per user. GApplication owns the application id's name on the session
// bus; a second launch finds it taken, activates the first instance and returns 0 from
// g_application_run before its own startup runs (no window, no tray icon). Every activation of
// the first instance, its own included, brings the main window forward.
#include "platform/linux/services.hpp"

namespace torvex::platform {

void register_single_instance_service(ServiceContext& ctx) {
  g_signal_connect(ctx.app.application(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer app) { static_cast<HostApp*>(app)->show_main_window(); }),
                   &ctx.app);
  // Nothing of it is offered to the page.
  ctx.app.registry().add_service({"single-instance", {}});
}

}  // namespace torvex::platform
