// Service 1: one instance per user. GApplication owns the application id's name on the session
// bus; a second launch finds it taken, passes its command line to the first instance and exits
// with the first instance's answer (0) before its own startup runs (no window, no tray icon).
// Every launch, the first instance's own included, brings the main window forward.
//
// `--quick-deploy` (the launcher's "Quick deploy" action) also opens quick deploy: a second
// launch sends the page "global-quick-deploy", as the tray's "Deploy…" does; on the launch that
// starts the app, the page is not there yet, so the request waits until the workspace asks for
// it (plugin:app|take_launch_action).
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/services.hpp"

namespace torvex::platform {
namespace {

constexpr std::string_view kQuickDeploy = "quick-deploy";

// The launch action waiting for the page: empty or "quick-deploy".
std::string& pending_launch_action() {
  static std::string action;
  return action;
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto& app = *static_cast<HostApp*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  bool quick_deploy = false;
  for (int i = 1; i < argc; ++i) quick_deploy = quick_deploy || std::string_view(argv[i]) == "--quick-deploy";
  g_strfreev(argv);
  g_application_activate(application);  // brings the window forward
  if (quick_deploy) {
    if (g_application_command_line_get_is_remote(command_line)) {
      app.emit("global-quick-deploy", bridge::Json(nullptr));
    } else {
      pending_launch_action() = kQuickDeploy;
    }
  }
  return 0;
}

}  // namespace

void register_single_instance_service(ServiceContext& ctx) {
  g_signal_connect(ctx.app.application(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer app) { static_cast<HostApp*>(app)->show_main_window(); }),
                   &ctx.app);
  g_signal_connect(ctx.app.application(), "command-line", G_CALLBACK(on_command_line), &ctx.app);
  ctx.app.registry().add_service({"single-instance", {}});
  // The page takes the launch's action once its workspace is shown; null when there is none.
  ctx.app.registry().add_service({"app",
                                  {{"take_launch_action",
                                    {},
                                    [](const bridge::Call&, bridge::Reply reply) {
                                      auto action = std::exchange(pending_launch_action(), std::string());
                                      reply(action.empty() ? bridge::Json(nullptr) : bridge::Json(action));
                                    }}}});
}

}  // namespace torvex::platform
