#include "platform/linux/app.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/host/command_line.hpp"
#include "lib/host/commands.hpp"
#include "lib/web/csp.hpp"
#include "platform/linux/bridge_transport.hpp"
#include "platform/linux/builtin_ops.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/navigation_policy.hpp"
#include "platform/linux/scheme.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/view_chrome.hpp"
#include "torvex/build_config.hpp"

namespace torvex::platform {
namespace {

constexpr int kWidth = 1280, kHeight = 800, kMinWidth = 960, kMinHeight = 600;
constexpr double kMemoryCheckSeconds = 120;  // how often the web process measures its memory

std::string user_dir(const char* base) { return std::string(base) + "/" + std::string(build::app_id); }

void schedule_on_main_loop(std::chrono::milliseconds delay, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class App final : public HostApp {
 public:
  App(GtkApplication* application, Flavour flavour)
      : application_(application),
        flavour_(flavour),
        stores_(
            []() -> Result<std::filesystem::path> { return std::filesystem::path(user_dir(g_get_user_data_dir())); },
            schedule_on_main_loop),
        transport_(registry_) {
    g_signal_connect(application_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<App*>(self)->startup(); }), this);
    g_signal_connect(application_, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<App*>(self)->stores_.flush_all(); }),
                     this);
  }

  ~App() override {
    for (guint id : signal_sources_) g_source_remove(id);
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }

  GtkApplication* application() override { return application_; }
  GtkWindow* main_window() override { return window_; }
  WebKitWebView* web_view() override { return view_; }
  bridge::Registry& registry() override { return registry_; }
  host::Hooks& hooks() override { return hooks_; }
  settings::StoreRegistry& stores() override { return stores_; }

  void show_main_window() override {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
    gtk_window_deiconify(window_);
  }

  void emit(std::string_view event, const bridge::Json& payload) override { transport_.emit(event, payload); }

  void quit(int status) override {
    exit_status_ = status;
    g_application_quit(G_APPLICATION(application_));
  }

  const std::string& fatal_error() const { return fatal_error_; }
  int exit_status() const { return exit_status_; }

 private:
  // Runs in the first instance only; a second launch never gets here (GApplication hands its
  // activation to us over the session bus instead).
  void startup() {
    create_web_context();

    // Built-in areas of the web-view platform, then the ten services in their order.
    register_builtin_operations(*this);
    transport_.register_event_operations();
    ServiceContext ctx{*this, [this](std::string source) { user_scripts_.push_back(std::move(source)); },
                       flavour_.automation};
    register_services(ctx);
    if (!flavour_.page_script.empty()) user_scripts_.push_back(flavour_.page_script);

    host::register_host_commands(registry_, stores_, hooks_);
    // Under automation the window is made when the WebDriver session asks for its view: WebKit
    // only lets a session drive views created while the session exists.
    if (flavour_.automation) {
      g_application_hold(G_APPLICATION(application_));  // released when the window exists
    } else {
      create_main_window();
    }

    // Setup: settings (step 4), then tray menu, tray icon and shortcut (steps 5 to 7).
    if (auto ok = host::run_settings_setup(stores_); !ok) return fatal(ok.error());
    if (auto ok = setup_presence(*this); !ok) return fatal(ok.error());
    save_settings_at_the_end();
  }

  // A change waits up to 100 ms for its save (settings::deferred_save_delay); the ways the
  // process can be ended from outside write it first. SIGTERM, SIGINT and SIGHUP (the session
  // or the terminal ending) save and then quit as the tray's Quit does. At logout a session
  // manager that knows the app asks first (query-end) and then ends it (shutdown, which saves
  // anyway).
  void save_settings_at_the_end() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            auto* app = static_cast<App*>(self);
            app->stores_.flush_all();
            app->quit(0);
            return G_SOURCE_CONTINUE;
          },
          this));
    }
    g_signal_connect(application_, "query-end",
                     G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<App*>(self)->stores_.flush_all(); }),
                     this);
  }

  void fatal(std::string error) {
    fatal_error_ = std::move(error);
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_application_quit(G_APPLICATION(application_));
  }

  void create_web_context() {
    const auto data = user_dir(g_get_user_data_dir()) + "/webkit";
    const auto cache = user_dir(g_get_user_cache_dir()) + "/webkit";
    // Persistent website data, so local storage and cookies survive restarts.
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                         cache.c_str(), nullptr));
    keep_cookies_between_runs(manager.get(), data);
    // The web process measures its own memory on a timer, reading the whole of its smaps each
    // time (12–22 ms here); at the default of every 30 s that is a fair part of what the quiet
    // workspace costs. Every two minutes still catches a page that outgrows its limit.
    auto* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
    context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                     "memory-pressure-settings", memory, nullptr)));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context_.get(), web::content_security_policy(web::build_sites()));
    if (flavour_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(build::product_name).c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       auto* app = static_cast<App*>(self);
                       if (!app->view_) {
                         app->create_main_window();
                         g_application_release(G_APPLICATION(app->application_));
                       }
                       return app->view_;
                     }),
                     self);
  }

  void create_main_window() {
    window_ = GTK_WINDOW(gtk_application_window_new(application_));
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_window_set_title(window_, std::string(build::product_name).c_str());
    gtk_window_set_default_size(window_, kWidth, kHeight);
    GdkGeometry geometry{};
    geometry.min_width = kMinWidth;
    geometry.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_decorated(window_, TRUE);
    set_window_icon();

    auto* manager = webkit_user_content_manager_new();
    transport_.attach(manager, user_scripts_);

    // Memory: the view renders without the GPU compositor (hardware acceleration policy NEVER).
    // In the signed-in workspace at rest this takes the app's processes from about 1.2× the bare
    // WebKitGTK window's PSS to about 0.82× (bench/workspace.mjs idle; the web process loses its
    // GL buffers), and the log console keeps its figures (bench/logconsole-webkit.mjs
    // --no-compositing). The other levers measured no gain at idle: the cache model (set with the
    // web context) and a WebKitMemoryPressureSettings memory limit of 200 MB. A limit of 100 MB
    // with its thresholds below what the web process holds (conservative 0.2, and strict 0.3 or
    // 0.95) makes each check release caches: 5–10 MB less after minutes minimised, but restoring
    // the window then waits about 600 ms for its picture instead of about 220 ms
    // (bench/minimised.mjs 2), since the page must rebuild what was dropped before it paints.
    //
    // The page's console goes to the app's standard error (WebKitGTK writes these lines there despite
    // the setting's name), in every build: uncaught errors and unhandled promise rejections show
    // as "CONSOLE JS ERROR …" lines, errors the UI framework caught as "CONSOLE ERROR …", so a
    // crash report or a soak run (bench/soak.mjs) can show what went wrong in the page. The UI
    // logs no tokens, passwords or account data to its console.
    auto* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", flavour_.automation ? TRUE : FALSE, "enable-javascript", TRUE,
        "enable-write-console-messages-to-stdout", TRUE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         manager, "settings", settings, "is-controlled-by-automation",
                                         flavour_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    transport_.set_view(view_);
    // The view stays on the embedded UI; window.close() from the page is refused.
    install_navigation_policy(*this, view_, flavour_.automation);
    paint_dark_background(window_, view_);
    keep_context_menu_to_editing(view_, flavour_.automation);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, app_entry_uri);
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void set_window_icon() {
    const auto png = app_icon_png_32();
    if (png.empty()) return;
    auto loader = adopt(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window_, pixbuf);
    }
  }

  GtkApplication* application_;
  Flavour flavour_;
  bridge::Registry registry_;
  host::Hooks hooks_;
  settings::StoreRegistry stores_;
  BridgeTransport transport_;
  GObjectPtr<WebKitWebContext> context_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> user_scripts_;
  std::vector<guint> signal_sources_;
  std::string fatal_error_;
  int exit_status_ = 0;
};

}  // namespace

int run_app(int argc, char** argv, Flavour flavour) {
  const auto given = host::arguments_after_program(argc, argv);
  const auto launch = host::parse_command_line(given, flavour.automation);
  switch (launch.kind) {
    case host::Launch::Kind::version: std::printf("%s\n", host::version_text().c_str()); return 0;
    case host::Launch::Kind::help: std::printf("%s", host::help_text().c_str()); return 0;
    case host::Launch::Kind::usage_error:
      std::fprintf(stderr, "torvex: %s\n%s\n", launch.error.c_str(), host::usage_line().c_str());
      return host::kUsageExitStatus;
    case host::Launch::Kind::run: break;
  }
  g_set_prgname("torvex");
  g_set_application_name(std::string(build::product_name).c_str());
  // The command line goes to the first instance, which answers a second launch's (the single
  // instance service, single_instance.cpp) and the second process exits with its answer.
  auto application =
      adopt(gtk_application_new(std::string(build::app_id).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  // Known to the desktop's session manager, which then announces the end of the session.
  g_object_set(application.get(), "register-session", TRUE, nullptr);
  int status = 0;
  std::string fatal;
  {
    App app(application.get(), flavour);
    char quick_deploy[] = "--quick-deploy";
    char program[] = "torvex";  // for a start without even the program's name (argc 0)
    char* args[] = {argc > 0 && argv[0] ? argv[0] : program, launch.quick_deploy ? quick_deploy : nullptr, nullptr};
    status = g_application_run(G_APPLICATION(application.get()), launch.quick_deploy ? 2 : 1, args);
    fatal = app.fatal_error();
    if (status == 0) status = app.exit_status();
  }
  if (!fatal.empty()) {
    std::fprintf(stderr, "Torvex desktop app failed to run: %s\n", fatal.c_str());
    return 1;
  }
  return status;
}

}  // namespace torvex::platform
