// System notifications over org.freedesktop.Notifications on the session bus, and the start-up
// script that gives every page a Notification interface forwarding to this service.
//
// A notification about a deployment (notify with `deploymentId`) carries the default action and
// "View deployment" when the server advertises "actions". Invoking either brings the main window
// forward and sends the page the host event "open-deployment" with that id. Only ids of the
// backend's shape go that way (lib/presence/deployment_id.hpp); with any other id the
// notification is sent plain. Only notifications this process sent, and has not since closed
// with remove_all_active (the page does that when the user signs out), are acted on.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/presence/main_loop.hpp"
#include "platform/linux/services.hpp"
#include "torvex/build_config.hpp"
#include "lib/assets/asset_table.hpp"
#include "lib/presence/deployment_id.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;
using bridge::Required;
using linux_presence::GVariantPtr;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10000;

// Replaces the page's Notification with one that forwards to the host. Permission is what the
// host reports (granted whenever a notification service answers); until the first answer it
// reads "default".
constexpr const char* kNotificationScript = R"JS((() => {
  const bridge = window.__TORVEX__;
  if (!bridge) return;
  let permission = 'default';
  const settle = (p) => (permission = p === 'granted' || p === 'denied' ? p : 'default');
  bridge.invoke('plugin:notification|permission_state', {}).then(settle, () => {});
  const fire = (target, type) => {
    const event = new Event(type);
    target.dispatchEvent(event);
    const handler = target['on' + type];
    if (typeof handler === 'function') handler.call(target, event);
  };
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      const o = options || {};
      Object.defineProperties(this, {
        title: { value: String(title), enumerable: true },
        body: { value: o.body == null ? '' : String(o.body), enumerable: true },
        tag: { value: o.tag == null ? '' : String(o.tag), enumerable: true },
        icon: { value: o.icon == null ? '' : String(o.icon), enumerable: true },
        data: { value: o.data === undefined ? null : o.data, enumerable: true },
      });
      this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
      if (permission === 'denied') { queueMicrotask(() => fire(this, 'error')); return; }
      bridge.invoke('plugin:notification|notify', { title: this.title, body: this.body })
        .then(() => fire(this, 'show'), () => fire(this, 'error'));
    }
    close() {}
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return bridge.invoke('plugin:notification|request_permission', {}).then(
        (p) => { settle(p); if (typeof callback === 'function') callback(permission); return permission; },
        () => { if (typeof callback === 'function') callback(permission); return permission; });
    }
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();)JS";

constexpr const char* kOpenDeploymentEvent = "open-deployment";
constexpr const char* kViewActionKey = "view";
constexpr const char* kViewActionLabel = "View deployment";

struct Pending {
  HostApp* app = nullptr;
  Reply reply;
  GObjectPtr<GDBusConnection> bus;
  std::string title;
  std::string body;
  std::string deployment_id;  // empty: a plain notification
};

// The notifications this process has sent and not seen closed: notification id -> deployment
// id (empty for one without actions). The server's ActivationToken for a notification arrives
// just before its ActionInvoked and is kept until then.
struct Sent {
  HostApp* app = nullptr;
  GObjectPtr<GDBusConnection> bus;
  guint subscription = 0;
  std::map<guint32, std::string> deployment_of;
  std::map<guint32, std::string> token_of;
};
Sent& sent() {
  static Sent state;
  return state;
}

// The page gets a sentence; the bus library's own text goes to stderr.
std::string unreachable_text(const GError* error) {
  std::fprintf(stderr, "Torvex: no notification service: %s\n", error ? error->message : "no error given");
  return "No notification service is reachable: this desktop shows no notifications.";
}

// The application already holds its session bus connection; this returns that shared one.
Result<GObjectPtr<GDBusConnection>> session_bus() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)};
  if (!bus) {
    GErrorPtr error{raw};
    return fail(unreachable_text(error.get()));
  }
  return bus;
}

// Permission on this desktop: granted when a notification service answers (it is started on
// demand if the bus can activate one), denied otherwise.
void permission_state(Reply reply, bool as_bool) {
  auto answer_with = [as_bool](const Reply& reply, bool granted) {
    reply(as_bool ? Json(granted) : Json(granted ? "granted" : "denied"));
  };
  auto bus = session_bus();
  if (!bus) return answer_with(reply, false);
  g_dbus_connection_call(
      bus->get(), kName, kPath, kName, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> done{static_cast<std::function<void(bool)>*>(data)};
        GError* raw = nullptr;
        GVariantPtr answer{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw)};
        GErrorPtr error{raw};
        (*done)(answer != nullptr);
      },
      new std::function<void(bool)>(
          [reply = std::move(reply), answer_with](bool granted) { answer_with(reply, granted); }));
}

std::string escape_markup(const std::string& text) {
  GCharPtr escaped{g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()))};
  return escaped ? std::string(escaped.get()) : text;
}

// Brings the main window forward for an invoked action. On Wayland the compositor only lets a
// window take focus with the activation token the notification server handed over; on X11 the
// token is a startup id that carries the user's time.
void bring_forward(HostApp& app, const std::string& token) {
  if (GtkWindow* window = app.main_window(); window && !token.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else {
      gtk_window_set_startup_id(window, token.c_str());
    }
#else
    gtk_window_set_startup_id(window, token.c_str());
#endif
  }
  app.show_main_window();
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant* params, gpointer) {
  auto& state = sent();
  const std::string_view name(signal);
  if (name == "ActivationToken" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(params, "(u&s)", &id, &token);
    if (state.deployment_of.contains(id)) state.token_of[id] = token;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    auto it = state.deployment_of.find(id);
    // Another program's notification, one of an earlier run, or one closed at sign-out.
    if (it == state.deployment_of.end() || it->second.empty() || !state.app) return;
    if (std::string_view(key) != "default" && std::string_view(key) != kViewActionKey) return;
    // Kept until the server reports it closed: a resident notification may be invoked again.
    const std::string deployment = it->second;
    auto token = state.token_of.extract(id);
    bring_forward(*state.app, token ? token.mapped() : std::string());
    state.app->emit(kOpenDeploymentEvent, Json{{"deploymentId", deployment}});
  } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    state.deployment_of.erase(id);
    state.token_of.erase(id);
  }
}

// Listens to the server's signals once, from the first notification on, for the actions and to
// forget closed notifications. The sender is the
// name's owner, so another client on the bus cannot invoke our actions.
void follow_server(HostApp& app, GDBusConnection* bus) {
  auto& state = sent();
  state.app = &app;
  if (state.subscription != 0) return;
  state.bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  state.subscription = g_dbus_connection_signal_subscribe(bus, kName, kName, nullptr, kPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, nullptr, nullptr);
}

// Closes every notification this run sent and forgets them: their actions do nothing after.
void close_all(const Call&, Reply reply) {
  auto& state = sent();
  for (const auto& [id, deployment] : state.deployment_of) {
    if (!state.bus) break;
    g_dbus_connection_call(state.bus.get(), kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }
  state.deployment_of.clear();
  state.token_of.clear();
  reply(Json(nullptr));
}

// The app's icon for the notification: its name in the icon theme once installed; from the
// build folder, where no theme has it, the image itself.
void add_icon(GVariantBuilder* hints, std::string& icon_name) {
  const std::string app_id(build::app_id);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), app_id.c_str())) {
    icon_name = app_id;
    return;
  }
  static GdkPixbuf* image = [] () -> GdkPixbuf* {
    const auto files = assets::icon_files();
    for (const char* wanted : {"/128x128.png", "/32x32.png"}) {
      auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == wanted; });
      if (it == files.end()) continue;
      auto bytes = assets::decompress(*it);
      if (!bytes) continue;
      auto loader = adopt(gdk_pixbuf_loader_new());
      if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                                  nullptr) &&
          gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) return GDK_PIXBUF(g_object_ref(pixbuf));
      }
    }
    return nullptr;
  }();
  if (!image) return;
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const gsize size = static_cast<gsize>(stride) * (height - 1) +
                     static_cast<gsize>(width) * channels * gdk_pixbuf_get_bits_per_sample(image) / 8;
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(image), size, 1);
  g_variant_builder_add(hints, "{sv}", "image-data",
                        g_variant_new("(iiibii@ay)", width, height, stride, gdk_pixbuf_get_has_alpha(image),
                                      gdk_pixbuf_get_bits_per_sample(image), channels, data));
}

void send_notify(std::unique_ptr<Pending> pending, bool body_markup, bool actions) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(build::app_id).c_str()));
  std::string icon;
  add_icon(&hints, icon);
  // Where the server cannot show actions the notification goes out exactly as a plain one.
  const bool with_actions = actions && !pending->deployment_id.empty();
  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE_STRING_ARRAY);
  if (with_actions) {
    for (const char* entry : {"default", kViewActionLabel, kViewActionKey, kViewActionLabel}) {
      g_variant_builder_add(&action_list, "s", entry);
    }
  } else {
    pending->deployment_id.clear();
  }
  follow_server(*pending->app, pending->bus.get());
  // A server that renders markup in the body would otherwise turn "<b>" in a project name into
  // bold text; the page's body is plain text.
  const std::string body = body_markup ? escape_markup(pending->body) : pending->body;
  GDBusConnection* bus = pending->bus.get();
  GVariant* params = g_variant_new("(susssasa{sv}i)", std::string(build::product_name).c_str(), 0u, icon.c_str(),
                                   pending->title.c_str(), body.c_str(), &action_list, &hints, -1);
  g_dbus_connection_call(
      bus, kName, kPath, kName, "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
        GError* raw = nullptr;
        GVariantPtr answer{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw)};
        if (!answer) {
          GErrorPtr error{raw};
          std::fprintf(stderr, "Torvex: a notification could not be shown: %s\n", error->message);
          return pending->reply(fail("The notification could not be shown."));
        }
        guint32 id = 0;
        g_variant_get(answer.get(), "(u)", &id);
        sent().deployment_of[id] = pending->deployment_id;
        pending->reply(Json(nullptr));
      },
      pending.release());
}

void notify(HostApp& app, const Call& call, Reply reply) {
  auto pending = std::make_unique<Pending>();
  pending->app = &app;
  if (auto it = call.args.find("deploymentId"); it != call.args.end()) {
    // Any other text goes nowhere near the page's router: the notification is sent plain.
    if (const auto id = it->get<std::string>(); presence::is_deployment_id(id)) pending->deployment_id = id;
  }
  pending->title = call.args.at("title").get<std::string>();
  pending->body = call.args.contains("body") ? call.args.at("body").get<std::string>() : std::string();
  if (pending->title.empty()) return reply(fail("A notification needs a title"));
  auto bus = session_bus();
  if (!bus) return reply(fail(bus.error()));
  pending->reply = std::move(reply);
  pending->bus = std::move(*bus);
  // Ask what the server can do first, for the body's markup and the actions.
  GDBusConnection* connection = pending->bus.get();
  g_dbus_connection_call(
      connection, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
        GError* raw = nullptr;
        GVariantPtr answer{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw)};
        if (!answer) {
          GErrorPtr error{raw};
          return pending->reply(fail(unreachable_text(error.get())));
        }
        bool markup = false, actions = false;
        GVariantIter* caps = nullptr;
        g_variant_get(answer.get(), "(as)", &caps);
        for (const gchar* cap = nullptr; g_variant_iter_next(caps, "&s", &cap);) {
          if (std::string_view(cap) == "body-markup") markup = true;
          if (std::string_view(cap) == "actions") actions = true;
        }
        g_variant_iter_free(caps);
        send_notify(std::move(pending), markup, actions);
      },
      pending.release());
}

}  // namespace

void register_notification_service(ServiceContext& ctx) {
  ctx.add_user_script(kNotificationScript);
  HostApp& app = ctx.app;
  auto empty_list = [](const Call&, Reply reply) { reply(Json::array()); };
  ctx.app.registry().add_service(
      {"notification",
       {
           {"permission_state", {}, [](const Call&, Reply reply) { permission_state(std::move(reply), false); }},
           {"is_permission_granted", {}, [](const Call&, Reply reply) { permission_state(std::move(reply), true); }},
           {"request_permission", {}, [](const Call&, Reply reply) { permission_state(std::move(reply), false); }},
           {"notify",
            {{"title", ArgType::Text, Required::yes, 4096},
             {"body", ArgType::Text, Required::no, 64 * 1024},
             {"deploymentId", ArgType::Text, Required::no, 4096}},
            [&app](const Call& call, Reply reply) { notify(app, call, std::move(reply)); }},
           // Delivered notifications are the desktop's to manage; the host only closes the ones
           // it sent (remove_all_active).
           {"get_active", {}, empty_list},
           {"get_pending", {}, empty_list},
           {"remove_all_active", {}, close_all},
       }});
}

}  // namespace torvex::platform
