/*
 * Lets the page query and control the application, its single window and its web view by
 * registering three services of small operations with the bridge registry. Operations that need no
 * window argument are built on value_op; the others go through window_op, which checks the label
 * and finds the window before any GTK call is made. Inside the registration, flag and action
 * narrow window_op to yes/no questions and to commands that answer null. Handlers keep a reference
 * to the app and ask it for the window or view on each call, so registration can come before
 * either exists. The handlers call GTK directly and therefore have to run on its main thread.
 */
#include "platform/linux/builtin_ops.hpp"

#include "torvex/build_config.hpp"

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Operation;
using bridge::Reply;
using bridge::Required;

// Every window operation names its window by label; "main" is the only one.
const bridge::ArgSpec kLabel{"label", ArgType::Text, Required::no, 256};

// The function is stored and run on each call, not at registration, so a reply such as the window
// list or the view size reflects the moment of the question. The call's arguments are ignored.
Operation value_op(std::string name, std::function<Json()> value) {
  return {std::move(name), {}, [value = std::move(value)](const Call&, Reply reply) { reply(value()); }};
}

// Wraps a body so that it only runs with a non-null window. The body gets the full argument
// object, label included, and its return value becomes the reply, so it must finish its work
// before returning.
Operation window_op(HostApp& app, std::string name, std::vector<bridge::ArgSpec> args,
                    std::function<Json(GtkWindow*, const Json&)> body) {
  // The label spec goes in front of the operation's own, so callers list only what is particular
  // to them: set_size passes width and height and ends up declaring label, width, height.
  args.insert(args.begin(), kLabel);
  return {std::move(name), std::move(args), [&app, body = std::move(body)](const Call& call, Reply reply) {
            // A call without a label means the main window. With the label "other" the answer is
            // the error "window not found: other"; the same error, naming "main", is given while
            // the app has no window.
            const auto label = call.args.value("label", std::string("main"));
            GtkWindow* window = app.main_window();
            if (label != "main" || !window) return reply(fail("window not found: " + label));
            reply(body(window, call.args));
          }};
}

// Gives the size replies one shape: size_json(800, 600) becomes {"width":800,"height":600}. These
// are GTK's logical pixels; at a scale_factor of 2 that area covers 1600 by 1200 device pixels.
Json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

// A widget has no GdkWindow until it is realized, so before that each state reads as false. The
// state is a bit mask and several bits can be set together: maximized (4) and focused (128) give
// 132, and 132 & 2, the iconified bit, is 0, hence not minimized.
bool has_state(GtkWindow* w, GdkWindowState state) {
  auto* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

}  // namespace

// The app is captured by reference in handlers that stay in the registry, so it must outlive any
// call made through them.
void register_builtin_operations(HostApp& app) {
  auto& registry = app.registry();
  registry.add_service({"app",
                        {
                            value_op("name", [] { return Json(std::string(build::product_name)); }),
                            value_op("version", [] { return Json(std::string(build::version)); }),
                            value_op("identifier", [] { return Json(std::string(build::app_id)); }),
                            // Run from a build folder, not from an installed package.
                            value_op("bundle_type", [] { return Json(nullptr); }),
                            value_op("platform_version",
                                     [] {
                                       // These functions report the WebKit library loaded at run
                                       // time, which can be newer than the headers the program was
                                       // built with.
                                       return Json(std::to_string(webkit_get_major_version()) + "." +
                                                   std::to_string(webkit_get_minor_version()) + "." +
                                                   std::to_string(webkit_get_micro_version()));
                                     }),
                        }});

  const auto flag = [&app](std::string name, std::function<bool(GtkWindow*)> test) {
    return window_op(app, std::move(name), {},
                     [test = std::move(test)](GtkWindow* w, const Json&) { return Json(test(w)); });
  };
  const auto action = [&app](std::string name, std::vector<bridge::ArgSpec> args,
                             std::function<void(GtkWindow*, const Json&)> act) {
    // The null reply means the request was made, not that it has taken effect: the window manager
    // applies changes such as maximizing later, and may decline them.
    return window_op(app, std::move(name), std::move(args), [act = std::move(act)](GtkWindow* w, const Json& a) {
      act(w, a);
      return Json(nullptr);
    });
  };

  registry.add_service(
      {"window",
       {
           value_op("get_all_windows", [&app] { return app.main_window() ? Json::array({"main"}) : Json::array(); }),
           window_op(app, "title", {}, [](GtkWindow* w, const Json&) { return Json(gtk_window_get_title(w) ?: ""); }),
           window_op(app, "scale_factor", {},
                     [](GtkWindow* w, const Json&) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); }),
           window_op(app, "inner_size", {},
                     [](GtkWindow* w, const Json&) {
                       // The child's allocation leaves out a title bar or shadow drawn by GTK
                       // itself; a window without a child reports its own allocation.
                       auto* child = gtk_bin_get_child(GTK_BIN(w));
                       GtkWidget* widget = child ? child : GTK_WIDGET(w);
                       return size_json(gtk_widget_get_allocated_width(widget),
                                        gtk_widget_get_allocated_height(widget));
                     }),
           window_op(app, "outer_size", {},
                     [](GtkWindow* w, const Json&) {
                       int width = 0, height = 0;
                       gtk_window_get_size(w, &width, &height);
                       return size_json(width, height);
                     }),
           window_op(app, "inner_position", {},
                     [](GtkWindow* w, const Json&) {
                       int x = 0, y = 0;
                       // Stays at 0, 0 until the window is realized. The origin is that of the
                       // GdkWindow in root coordinates, whereas outer_position asks GTK for the
                       // position that takes the window manager's frame into account.
                       if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
                       return Json{{"x", x}, {"y", y}};
                     }),
           window_op(app, "outer_position", {},
                     [](GtkWindow* w, const Json&) {
                       int x = 0, y = 0;
                       gtk_window_get_position(w, &x, &y);
                       return Json{{"x", x}, {"y", y}};
                     }),
           window_op(app, "theme", {},
                     [](GtkWindow*, const Json&) {
                       // Has to be a gboolean: g_object_get writes an int-sized value through the
                       // pointer, which would overrun a C++ bool.
                       gboolean dark = FALSE;
                       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
                       return Json(dark ? "dark" : "light");
                     }),
           flag("is_fullscreen", [](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); }),
           flag("is_minimized", [](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); }),
           flag("is_maximized", [](GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); }),
           flag("is_focused", [](GtkWindow* w) { return static_cast<bool>(gtk_window_is_active(w)); }),
           flag("is_decorated", [](GtkWindow* w) { return static_cast<bool>(gtk_window_get_decorated(w)); }),
           flag("is_resizable", [](GtkWindow* w) { return static_cast<bool>(gtk_window_get_resizable(w)); }),
           flag("is_maximizable", [](GtkWindow* w) { return static_cast<bool>(gtk_window_get_resizable(w)); }),
           flag("is_minimizable", [](GtkWindow*) { return true; }),
           flag("is_closable", [](GtkWindow* w) { return static_cast<bool>(gtk_window_get_deletable(w)); }),
           flag("is_visible", [](GtkWindow* w) { return static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(w))); }),
           flag("is_enabled", [](GtkWindow* w) { return static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(w))); }),
           flag("is_always_on_top", [](GtkWindow*) { return false; }),
           action("show", {}, [](GtkWindow* w, const Json&) { gtk_widget_show(GTK_WIDGET(w)); }),
           action("set_focus", {}, [](GtkWindow* w, const Json&) { gtk_window_present(w); }),
           action("unminimize", {}, [](GtkWindow* w, const Json&) { gtk_window_deiconify(w); }),
           action("internal_toggle_maximize", {},
                  [](GtkWindow* w, const Json&) {
                    // A window of fixed size is left alone, and the caller still gets the null
                    // reply.
                    if (!gtk_window_get_resizable(w)) return;
                    if (gtk_window_is_maximized(w)) {
                      gtk_window_unmaximize(w);
                    } else {
                      gtk_window_maximize(w);
                    }
                  }),
           // Declared so the page gets "operation not allowed" rather than "unknown": the
           // permission set keeps them from ever running.
           action("hide", {}, [](GtkWindow* w, const Json&) { gtk_widget_hide(GTK_WIDGET(w)); }),
           action("close", {}, [](GtkWindow* w, const Json&) { gtk_window_close(w); }),
           action("minimize", {}, [](GtkWindow* w, const Json&) { gtk_window_iconify(w); }),
           action("maximize", {}, [](GtkWindow* w, const Json&) { gtk_window_maximize(w); }),
           action("set_title", {{"value", ArgType::Text}},
                  [](GtkWindow* w, const Json& a) { gtk_window_set_title(w, a["value"].get<std::string>().c_str()); }),
           action("set_size", {{"width", ArgType::U32}, {"height", ArgType::U32}},
                  [](GtkWindow* w, const Json& a) {
                    gtk_window_resize(w, a["width"].get<int>(), a["height"].get<int>());
                  }),
           action("set_position", {{"x", ArgType::Integer}, {"y", ArgType::Integer}},
                  [](GtkWindow* w, const Json& a) { gtk_window_move(w, a["x"].get<int>(), a["y"].get<int>()); }),
       }});

  registry.add_service(
      {"webview",
       {
           value_op("get_all_webviews", [&app] { return app.web_view() ? Json::array({"main"}) : Json::array(); }),
           value_op("webview_size",
                    [&app] {
                      // The cast lets a null pointer through, so the test below works when there
                      // is no view and the page receives null instead of a size.
                      auto* v = GTK_WIDGET(app.web_view());
                      return v ? size_json(gtk_widget_get_allocated_width(v), gtk_widget_get_allocated_height(v))
                               : Json(nullptr);
                    }),
           value_op("webview_position",
                    [] {
                      // A constant: the view is not consulted, so the answer is the same even when
                      // there is none.
                      return Json{{"x", 0}, {"y", 0}};
                    }),
       }});
}

}  // namespace torvex::platform
