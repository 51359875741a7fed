// System notifications over org.freedesktop.Notifications on the session bus, and the start-up
// script that gives every page a Notification interface forwarding to this service.

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/presence/main_loop.hpp"
#include "platform/linux/services.hpp"
#include "torvex/build_config.hpp"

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

struct Pending {
  Reply reply;
  GObjectPtr<GDBusConnection> bus;
  std::string title;
  std::string body;
};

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

void send_notify(std::unique_ptr<Pending> pending, bool body_markup) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(build::app_id).c_str()));
  // A server that renders markup in the body would otherwise turn "<b>" in a project name into
  // bold text; the page's body is plain text.
  const std::string body = body_markup ? escape_markup(pending->body) : pending->body;
  GDBusConnection* bus = pending->bus.get();
  GVariant* params = g_variant_new("(susssasa{sv}i)", std::string(build::product_name).c_str(), 0u, "",
                                   pending->title.c_str(), body.c_str(), nullptr, &hints, -1);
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
        pending->reply(Json(nullptr));
      },
      pending.release());
}

void notify(const Call& call, Reply reply) {
  auto pending = std::make_unique<Pending>();
  pending->title = call.args.at("title").get<std::string>();
  pending->body = call.args.contains("body") ? call.args.at("body").get<std::string>() : std::string();
  if (pending->title.empty()) return reply(fail("A notification needs a title"));
  auto bus = session_bus();
  if (!bus) return reply(fail(bus.error()));
  pending->reply = std::move(reply);
  pending->bus = std::move(*bus);
  // Ask what the server can do first, for the body's markup.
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
        bool markup = false;
        GVariantIter* caps = nullptr;
        g_variant_get(answer.get(), "(as)", &caps);
        for (const gchar* cap = nullptr; g_variant_iter_next(caps, "&s", &cap);) {
          if (std::string_view(cap) == "body-markup") markup = true;
        }
        g_variant_iter_free(caps);
        send_notify(std::move(pending), markup);
      },
      pending.release());
}

}  // namespace

void register_notification_service(ServiceContext& ctx) {
  ctx.add_user_script(kNotificationScript);
  auto nothing = [](const Call&, Reply reply) { reply(Json(nullptr)); };
  auto empty_list = [](const Call&, Reply reply) { reply(Json::array()); };
  ctx.app.registry().add_service(
      {"notification",
       {
           {"permission_state", {}, [](const Call&, Reply reply) { permission_state(std::move(reply), false); }},
           {"is_permission_granted", {}, [](const Call&, Reply reply) { permission_state(std::move(reply), true); }},
           {"request_permission", {}, [](const Call&, Reply reply) { permission_state(std::move(reply), false); }},
           {"notify",
            {{"title", ArgType::Text, Required::yes, 4096}, {"body", ArgType::Text, Required::no, 64 * 1024}},
            notify},
           // Delivered notifications are the desktop's to manage; nothing is kept here.
           {"get_active", {}, empty_list},
           {"get_pending", {}, empty_list},
           {"remove_all_active", {}, nothing},
       }});
}

}  // namespace torvex::platform
