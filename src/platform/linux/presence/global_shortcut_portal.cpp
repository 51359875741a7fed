// Wayland form of Alt+D: the desktop's GlobalShortcuts portal. The desktop decides the final
// key and may ask the user to confirm it; we ask for Alt+D. Registration is asynchronous: the
// portal is checked for up front, later refusals are reported with the usual warning line.
//
// Each call returns the path of a Request object whose Response signal carries the answer. The
// path is predictable from our unique name and the handle_token we pass, so we subscribe to it
// before calling; a portal that answers with another path gets a second subscription there.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "lib/presence/tray_text.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/presence/global_shortcut.hpp"
#include "platform/linux/presence/main_loop.hpp"

namespace torvex::linux_presence {
using platform::GErrorPtr;
using platform::GObjectPtr;
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "quick-deploy";

// The error's own sentence, without the "GDBus.Error:<name>: " prefix of a remote error.
std::string plain_message(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

class PortalShortcut final : public GlobalShortcut {
 public:
  PortalShortcut(GDBusConnection* bus, PressHandler on_press)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), on_press_(std::move(on_press)), cancellable_(g_cancellable_new()) {}

  ~PortalShortcut() override {
    // A call still in flight finishes after we are gone; its callback sees the cancellation
    // and leaves `this` alone.
    g_cancellable_cancel(cancellable_.get());
    for (guint id : {activated_id_, response_id_}) {
      if (id) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    }
    close_session();
    // We go away with the process: send the Close before it does.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

  void start() {
    activated_id_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto* self = static_cast<PortalShortcut*>(data);
          // A press comes as (session, shortcut id, timestamp, options); a signal of another
          // shape says nothing we can act on and is ignored.
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
          const gchar* session = nullptr;
          const gchar* id = nullptr;
          guint64 timestamp = 0;
          g_variant_get(params, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
          if (self->session_ == session && std::string_view(id) == kShortcutId && self->on_press_) {
            self->on_press_(static_cast<std::uint32_t>(timestamp));
          }
        },
        this, nullptr);
    request("CreateSession", [this](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(a{sv})", &options);
    });
  }

 private:
  template <typename MakeParams>
  void request(const char* method, MakeParams make_params) {
    const std::string token = "torvex" + std::to_string(++token_counter_);
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;  // without ':'
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    pending_method_ = method;
    // Subscribe before calling so the answer cannot slip past.
    watch_request(std::string(kPortalPath) + "/request/" + sender + "/" + token);
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, method, make_params(token),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           &PortalShortcut::on_call_done, this);
  }

  void watch_request(const std::string& path) {
    if (response_id_) g_dbus_connection_signal_unsubscribe(bus_.get(), response_id_);
    request_path_ = path;
    response_id_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, "org.freedesktop.portal.Request",
                                                      "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &PortalShortcut::on_response, this, nullptr);
  }

  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error)};
    GErrorPtr error{raw_error};
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `data` is gone
    auto* self = static_cast<PortalShortcut*>(data);
    if (!reply) {
      self->fail(plain_message(error.get()));
      return;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    if (self->request_path_ != handle) self->watch_request(handle);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
    auto* self = static_cast<PortalShortcut*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
      self->fail("the desktop answered in a form this app does not know");
      return;
    }
    guint32 response = 2;
    GVariant* raw_results = nullptr;
    g_variant_get(params, "(u@a{sv})", &response, &raw_results);
    GVariantPtr results{raw_results};
    if (response != 0) {
      self->fail(response == 1 ? "the request was cancelled" : "the desktop refused the shortcut");
      return;
    }
    if (self->pending_method_ == "BindShortcuts") {
      self->check_bound(results.get());
      return;
    }
    if (self->pending_method_ == "CreateSession") {
      // Documented as a string; some portals send it as an object path.
      GVariantPtr session{g_variant_lookup_value(results.get(), "session_handle", nullptr)};
      if (!session || !(g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING) ||
                        g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
        self->fail("the desktop opened no shortcut session");
        return;
      }
      self->session_ = g_variant_get_string(session.get(), nullptr);
      self->request("BindShortcuts", [self](const std::string& token) {
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("Quick deploy"));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string("ALT+d"));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        return g_variant_new("(oa(sa{sv})sa{sv})", self->session_.c_str(), &shortcuts, "", &options);
      });
    }
  }

  // The answer lists the shortcuts the desktop bound; the user may have left ours out.
  void check_bound(GVariant* results) {
    GVariantPtr bound{g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))};
    if (!bound) return;  // the desktop did not say; take it as bound
    GVariantIter iter;
    g_variant_iter_init(&iter, bound.get());
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) {
      if (std::string_view(id) == kShortcutId) return;
    }
    fail("the desktop did not bind the shortcut");
  }

  // The desktop forgets our shortcuts with the session.
  void close_session() {
    if (session_.empty()) return;
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
  }

  // A session without the shortcut is of no use; it is closed.
  void fail(const std::string& error) {
    if (failed_) return;
    failed_ = true;
    close_session();
    std::fprintf(stderr, "%s\n", torvex::presence::shortcut_warning(error).c_str());
    std::fflush(stderr);
  }

  GObjectPtr<GDBusConnection> bus_;
  PressHandler on_press_;
  std::string session_;
  std::string pending_method_;
  std::string request_path_;
  GObjectPtr<GCancellable> cancellable_;
  guint activated_id_ = 0;
  guint response_id_ = 0;
  unsigned token_counter_ = 0;
  bool failed_ = false;
};

}  // namespace

std::expected<std::unique_ptr<GlobalShortcut>, std::string> register_portal_shortcut(
    GlobalShortcut::PressHandler on_press) {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error)};
  if (!bus) {
    GErrorPtr error{raw_error};
    return std::unexpected(std::string(error->message));
  }
  // Only where the desktop offers the portal: asking for its version tells us.
  GVariantPtr version{
      g_dbus_connection_call_sync(bus.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error)};
  if (!version) {
    GErrorPtr error{raw_error};
    return std::unexpected("the desktop offers no global shortcuts (" + plain_message(error.get()) + ")");
  }
  auto shortcut = std::make_unique<PortalShortcut>(bus.get(), std::move(on_press));
  shortcut->start();
  return shortcut;
}

}  // namespace torvex::linux_presence
