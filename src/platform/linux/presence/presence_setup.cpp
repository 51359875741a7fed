// Setup steps 5 to 7 (tray menu, tray icon, Alt+D) and the effects of the host commands
// update_tray_status and open_external.

#include <cstdio>
#include <memory>

#include "lib/presence/opener.hpp"
#include "lib/presence/tray_text.hpp"
#include "platform/linux/presence/global_shortcut.hpp"
#include "platform/linux/presence/main_loop.hpp"
#include "platform/linux/presence/tray_icon.hpp"
#include "platform/linux/services.hpp"
#include "torvex/build_config.hpp"

// Last: Xlib's macros (Bool, None, …) would clash with names in the headers above.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace torvex::platform {
namespace {

namespace lp = torvex::linux_presence;
namespace pr = torvex::presence;

constexpr const char* kQuickDeployEvent = "global-quick-deploy";

// Tray icon and shortcut live from setup until the application shuts down.
struct PresenceState {
  std::unique_ptr<lp::TrayIcon> tray;
  std::unique_ptr<lp::GlobalShortcut> shortcut;
};
PresenceState* g_presence = nullptr;

class TrayTooltipSink final : public host::TrayStatusSink {
 public:
  void set_building_count(std::uint32_t count) override {
    if (g_presence && g_presence->tray) g_presence->tray->set_tooltip(pr::tray_tooltip(count));
  }
};

class XdgOpener final : public host::ExternalOpener {
 public:
  void open(std::string url, std::function<void(Result<void>)> done) override {
    // Waiting for the opener happens on a thread of its own; the reply comes back on the
    // main thread.
    lp::run_off_main([url = std::move(url)] { return pr::open_external_url(url); },
                     [done = std::move(done)](Result<void> result) { done(std::move(result)); });
  }
};

void bring_forward_and_emit(HostApp& app) {
  app.show_main_window();
  app.emit(kQuickDeployEvent, bridge::Json(nullptr));
}

void on_menu_item(HostApp& app, std::string_view id) {
  switch (pr::menu_action(id)) {
    case pr::MenuAction::open: app.show_main_window(); break;
    case pr::MenuAction::deploy: bring_forward_and_emit(app); break;
    case pr::MenuAction::quit: app.quit(0); break;
    case pr::MenuAction::none: break;
  }
}

// The press's own time lets the window manager accept that the user asked for the window.
void note_user_time(HostApp& app, std::uint32_t timestamp) {
#ifdef GDK_WINDOWING_X11
  if (timestamp == 0 || !app.main_window()) return;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.main_window()));
  if (window && GDK_IS_X11_WINDOW(window)) gdk_x11_window_set_user_time(window, timestamp);
#else
  (void)app;
  (void)timestamp;
#endif
}

}  // namespace

Result<void> setup_presence(HostApp& app) {
  app.hooks().opener = std::make_shared<XdgOpener>();

  auto* state = new PresenceState();
  g_presence = state;
  g_signal_connect(app.application(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* owned = static_cast<PresenceState*>(data);
                     if (g_presence == owned) g_presence = nullptr;
                     delete owned;
                   }),
                   state);

  // Steps 5 and 6: the menu and the icon that carries it.
  lp::TrayIconOptions options;
  options.item_id = std::string(build::app_id);
  options.title = std::string(build::product_name);
  options.tooltip = std::string(pr::kInitialTooltip);
  const auto png = app_icon_png_32();
  options.icon_png = {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
  for (const auto& entry : pr::kTrayMenu) options.menu.push_back({std::string(entry.id), std::string(entry.label)});
  options.on_menu_item = [&app](std::string_view id) { on_menu_item(app, id); };

  auto tray = lp::TrayIcon::create(std::move(options));
  if (tray) {
    state->tray = std::move(*tray);
    app.hooks().tray = std::make_shared<TrayTooltipSink>();
  } else if (tray.error().kind != lp::TrayError::Kind::no_session_bus) {
    return fail(tray.error().message);
  }
  // Without a session bus there is nowhere to show a tray icon; the app runs without one and
  // update_tray_status has nothing to update.

  // Step 7: Alt+D. A refusal is a warning, not a failure.
  auto shortcut = lp::GlobalShortcut::register_alt_d([&app](std::uint32_t timestamp) {
    note_user_time(app, timestamp);
    bring_forward_and_emit(app);
  });
  if (shortcut) {
    state->shortcut = std::move(*shortcut);
  } else {
    std::fprintf(stderr, "%s\n", pr::shortcut_warning(shortcut.error()).c_str());
    std::fflush(stderr);
  }
  return {};
}

// The page may not register shortcuts (the permission set leaves these out); the operations
// are declared so such a call is answered as refused rather than unknown.
void register_global_shortcut_service(ServiceContext& ctx) {
  auto refuse = [](const bridge::Call&, bridge::Reply reply) {
    reply(fail("Global shortcuts are registered by the desktop app only"));
  };
  using bridge::ArgType;
  using bridge::Required;
  ctx.app.registry().add_service({"global-shortcut",
                                  {
                                      {"register", {{"shortcuts", ArgType::Any, Required::no}}, refuse},
                                      {"unregister", {{"shortcuts", ArgType::Any, Required::no}}, refuse},
                                      {"unregister_all", {}, refuse},
                                      {"is_registered", {{"shortcut", ArgType::Any, Required::no}}, refuse},
                                  }});
}

}  // namespace torvex::platform
