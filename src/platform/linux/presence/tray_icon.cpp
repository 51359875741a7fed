/*
 * Shows an application icon with a menu in the desktop's tray by exporting a StatusNotifierItem
 * and a dbusmenu on the session bus. Creation decodes the icon, exports the menu and then the
 * item, and finally asks for a bus name and watches for the tray's watcher. Registration with that
 * watcher happens later, from main loop callbacks, once the name is owned and the watcher is
 * present. Tray hosts then read the item's properties from the shared Impl, and menu clicks are
 * queued to the main loop before the application's handler runs. The callbacks hold raw pointers
 * to Impl, so its destructor has to disconnect them.
 */
#include "platform/linux/presence/tray_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/presence/main_loop.hpp"

namespace torvex::linux_presence {
using platform::GErrorPtr;
using platform::GObjectPtr;
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both to export the menu and as the value of the Menu property; the two must agree or hosts
// look for the menu in the wrong place.
constexpr const char* kMenuPath = "/MenuBar";
// Serves as the bus name and also as the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus answers property reads from this description, so a property added here also needs a branch
// in Impl::property that returns exactly the declared type. The interface name has to match
// kItemInterface, under which signals are sent.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="u" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Tells several icons of one process apart in their bus names; the process id does the same
// between processes.
std::atomic<int> g_item_counter{0};

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;  // ARGB32, network byte order, as the item protocol wants
};

// Decodes the image into a pixel copy of its own, so the PNG bytes are needed only during the
// call. Empty input, a decoding error and an image without a pixbuf each come back as a message.
std::expected<Pixmap, std::string> decode_icon(std::span<const unsigned char> png) {
  if (png.empty()) return std::unexpected("The build has no application icon for the tray");
  GObjectPtr<GdkPixbufLoader> loader{gdk_pixbuf_loader_new()};
  GError* raw_error = nullptr;
  // A failed write skips the close, so raw_error is set at most once. Closing tells the loader
  // that no more data follows, and a truncated image may be reported only there.
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw_error)) {
    GErrorPtr error{raw_error};
    return std::unexpected(std::string("Cannot read the tray icon image: ") +
                           (error ? error->message : "unknown image error"));
  }
  // This pointer is borrowed from the loader. Below, an image that already has alpha gets an extra
  // reference and another is converted into a new pixbuf, so rgba owns a reference in both cases.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected("Cannot read the tray icon image");
  GObjectPtr<GdkPixbuf> rgba{gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                              : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0)};
  Pixmap pixmap;
  pixmap.width = gdk_pixbuf_get_width(rgba.get());
  pixmap.height = gdk_pixbuf_get_height(rgba.get());
  // Rows may be padded, so the stride can exceed width * 4 and has to be used to step from row to
  // row.
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // The cast comes first so that the product is computed in size_t. A 32 by 32 icon reserves 32 *
  // 32 * 4 = 4096 bytes.
  pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < pixmap.width; ++x) {
      const guchar* p = row + x * 4;
      // GdkPixbuf stores R, G, B, A and the protocol wants A first: the bytes 10, 20, 30, 255
      // become 255, 10, 20, 30. Working byte by byte gives the same order on any host endianness.
      pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  return pixmap;
}

// Builds the protocol's list of images: one entry for a pixmap, an empty array for null. The
// result is a floating reference that the variant or GDBus call receiving it takes over.
GVariant* pixmap_array(const Pixmap* pixmap) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (pixmap) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap->argb.data(), pixmap->argb.size(), 1);
    // The @ in the format inserts the finished byte array as it is and takes over its floating
    // reference.
    g_variant_builder_add(&builder, "(ii@ay)", pixmap->width, pixmap->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

// Holds everything the D-Bus and menu callbacks work on. They receive its raw address, so it must
// stay at one place on the heap; handing the unique_ptr to TrayIcon does not move the object.
struct TrayIcon::Impl {
  TrayIconOptions options;
  Pixmap pixmap;
  std::string bus_name;
  std::string tooltip;

  GObjectPtr<GDBusConnection> bus;
  GDBusNodeInfo* node_info = nullptr;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  // Registration needs both flags, and the two events may come in either order. Whichever callback
  // comes second makes the call.
  bool name_acquired = false;
  bool watcher_present = false;
  // Counts retries after the first call, so a watcher that keeps refusing is asked up to 21 times.
  // With immediate refusals that takes about 20 * 250 ms = 5 seconds.
  static constexpr int kMaxRegistrationAttempts = 20;
  int registration_attempts = 0;
  // Zero means that no retry timer is waiting.
  guint retry_source = 0;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};

  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  // Shared with pending menu dispatches, so a handler scheduled just before the icon goes
  // away is dropped rather than called on a dead object.
  std::shared_ptr<std::function<void(std::string_view)>> menu_handler;

  // Each id is checked because create() can fail halfway and destroy a partly filled Impl. The
  // members are released only after this body, so the bus is still there for unregistering the
  // object.
  ~Impl() {
    // A registration still under way then finishes with a cancelled error, which tells
    // on_registered to leave this object alone.
    g_cancellable_cancel(cancellable.get());
    if (retry_source) g_source_remove(retry_source);
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (object_id) g_dbus_connection_unregister_object(bus.get(), object_id);
    if (node_info) g_dbus_node_info_unref(node_info);
    // Queued menu dispatches hold only weak references, so they find nothing to call from here on.
    // A handler that is running right now keeps its function alive through its own locked
    // reference.
    menu_handler.reset();
  }

  // Called when the bus name is acquired, when the watcher appears and when a retry is due; it
  // does nothing until both conditions hold.
  void register_with_watcher() {
    if (!name_acquired || !watcher_present) return;
    // This call takes the place of a waiting retry, which would otherwise register a second time.
    if (retry_source) {
      g_source_remove(retry_source);
      retry_source = 0;
    }
    // A watcher that has only just taken its name may not answer yet; a refusal is tried
    // again a few times. The item stays exported either way and is registered again when a
    // watcher reappears.
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           cancellable.get(), &Impl::on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    linux_presence::GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw)};
    GErrorPtr error{raw};
    if (reply) return;
    // This test must stay ahead of any use of data: after a cancellation the Impl it points to may
    // already be freed.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the item is gone
    auto* self = static_cast<Impl*>(data);
    // With the watcher gone a retry is pointless; its next appearance resets the counter and
    // registers anew.
    if (!self->watcher_present || self->registration_attempts >= kMaxRegistrationAttempts) return;
    ++self->registration_attempts;
    self->retry_source = g_timeout_add(
        250,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared first. Otherwise
          // register_with_watcher would try to remove the source that is just running.
          self->retry_source = 0;
          self->register_with_watcher();
          return G_SOURCE_REMOVE;
        },
        self);
  }

  // Builds a fresh value for each read, so a changed tooltip is seen the next time a host asks. An
  // unknown name gives null, which on_get_property turns into a D-Bus error.
  GVariant* property(const char* name) const {
    std::string_view n{name};
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(options.item_id.c_str());
    if (n == "Title") return g_variant_new_string(options.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_uint32(0);
    if (n == "IconPixmap") return pixmap_array(&pixmap);
    // The properties have to exist with the right type, but an empty array says there is no such
    // image.
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmap_array(nullptr);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (n == "ToolTip") {
      // The fields are icon name, icon images, title and description. The text goes into the
      // title, and the rest stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_array(nullptr), tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }
};

namespace {

// Even an ignored click needs an empty reply, or the calling host would wait until its call times
// out.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer) {
  // Clicks on the icon itself do nothing: the menu (ItemIsMenu) is the only reaction.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property_name,
                          GError** error, gpointer user_data) {
  auto* impl = static_cast<TrayIcon::Impl*>(user_data);
  GVariant* value = impl->property(property_name);
  // GDBus expects the error to be set whenever a getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property_name);
  return value;
}

// The null entry is the property setter, which is not needed because the description declares the
// properties read-only.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {nullptr}};

// One menu click on its way to the main loop. The id is a copy, since the menu item that owns the
// original may be gone by then.
struct MenuDispatch {
  std::weak_ptr<std::function<void(std::string_view)>> handler;
  std::string id;
};

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer user_data) {
  auto* impl = static_cast<TrayIcon::Impl*>(user_data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "torvex-menu-id"));
  if (!id) return;
  // Run the handler from the main loop rather than inside the menu library's signal: the
  // handler may end the process or tear the tray down.
  auto* dispatch = new MenuDispatch{impl->menu_handler, id};
  // The default priority puts the click level with ordinary events instead of behind them, where
  // idle callbacks normally run. The callback owns the dispatch and runs once.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<MenuDispatch> d{static_cast<MenuDispatch*>(data)};
        // Locking fails once the tray is gone, and the second test covers an icon created without
        // a handler.
        if (auto handler = d->handler.lock(); handler && *handler) (*handler)(d->id);
        return G_SOURCE_REMOVE;
      },
      dispatch, nullptr);
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

// Builds the icon in dependency order, and every early return lets Impl's destructor undo what was
// done so far. Only a missing session bus is reported as no_session_bus, which setup_presence
// tolerates; other errors are of kind failed. Success means that the item is exported, not that a
// tray already shows it.
std::expected<std::unique_ptr<TrayIcon>, TrayError> TrayIcon::create(TrayIconOptions options) {
  auto failed = [](std::string message) {
    return std::unexpected(TrayError{TrayError::Kind::failed, std::move(message)});
  };
  auto impl = std::make_unique<Impl>();
  auto pixmap = decode_icon(options.icon_png);
  if (!pixmap) return failed(pixmap.error());
  impl->pixmap = std::move(*pixmap);
  impl->tooltip = options.tooltip;
  // The handler is copied into shared ownership here, before the options are moved away on the
  // next statement.
  impl->menu_handler = std::make_shared<std::function<void(std::string_view)>>(options.on_menu_item);
  impl->options = std::move(options);

  GError* raw_error = nullptr;
  // Blocks until the connection is made or refused. The connection is the one GLib shares within
  // the process, so Impl only drops its reference and never closes it.
  impl->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (!impl->bus) {
    GErrorPtr error{raw_error};
    return std::unexpected(TrayError{
        TrayError::Kind::no_session_bus,
        std::string("Cannot reach the session bus for the tray icon: ") + (error ? error->message : "unknown error")});
  }

  // Menu first, so the item never points at a menu that is not there yet.
  impl->menu_root.reset(dbusmenu_menuitem_new());
  if (!impl->menu_root) return failed("Cannot create the tray menu");
  for (const auto& entry : impl->options.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (!item) return failed("Cannot create the tray menu item " + entry.id);
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    // The item owns this copy of the id and g_free releases it together with the item.
    // on_item_activated reads it back under the same key.
    g_object_set_data_full(G_OBJECT(item), "torvex-menu-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), impl.get());
    dbusmenu_menuitem_child_append(impl->menu_root.get(), item);
    g_object_unref(item);  // the root holds it now
  }
  impl->menu_server.reset(dbusmenu_server_new(kMenuPath));
  if (!impl->menu_server) return failed("Cannot export the tray menu");
  dbusmenu_server_set_root(impl->menu_server.get(), impl->menu_root.get());

  impl->node_info = g_dbus_node_info_new_for_xml(kIntrospection, &raw_error);
  if (!impl->node_info) {
    GErrorPtr error{raw_error};
    return failed(std::string("Cannot describe the tray icon: ") + error->message);
  }
  // The object is exported before the name is requested and the watcher is contacted, so a host
  // that hears of the item can read its properties at once.
  impl->object_id = g_dbus_connection_register_object(impl->bus.get(), kItemPath, impl->node_info->interfaces[0],
                                                      &kVTable, impl.get(), nullptr, &raw_error);
  if (!impl->object_id) {
    GErrorPtr error{raw_error};
    return failed(std::string("Cannot export the tray icon: ") + error->message);
  }

  // The counter is raised before use, so the first icon of process 4242 is named
  // org.kde.StatusNotifierItem-4242-1.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_item_counter);
  // The name is granted asynchronously, so these callbacks run from the main loop after create()
  // has returned.
  impl->own_id = g_bus_own_name_on_connection(
      impl->bus.get(), impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->name_acquired = true;
        self->register_with_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->name_acquired = false; },
      impl.get(), nullptr);
  // The first callback also runs for a watcher that was there before the icon. Each appearance
  // gives a full new set of retries, so the icon returns after the tray host restarts.
  impl->watch_id = g_bus_watch_name_on_connection(
      impl->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = true;
        self->registration_attempts = 0;
        self->register_with_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->watcher_present = false; },
      impl.get(), nullptr);

  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

// Stores the text before sending the signal, because hosts answer NewToolTip by reading the
// property, which is served from this field.
void TrayIcon::set_tooltip(std::string text) {
  // The watcher sends its count on every tick; an unchanged text wakes no tray host.
  if (text == impl_->tooltip) return;
  impl_->tooltip = std::move(text);
  // Hosts re-read the ToolTip property when they see NewToolTip; an error here only means
  // nobody is listening.
  g_dbus_connection_emit_signal(impl_->bus.get(), nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

// The reference shows later changes by set_tooltip and is valid only as long as the icon exists.
const std::string& TrayIcon::tooltip() const { return impl_->tooltip; }
const std::string& TrayIcon::bus_name() const { return impl_->bus_name; }

}  // namespace torvex::linux_presence
