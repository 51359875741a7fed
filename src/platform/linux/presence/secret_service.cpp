/*
 * Stores, reads and deletes named secrets for the page through libsecret and answers each request
 * with one reply. Registration binds three operations of the "secrets" service to handlers that
 * check the arguments first and then start an asynchronous libsecret call. The reply travels in a
 * heap object through the C callback, which takes it back, finishes the call and answers. Failures
 * become a short sentence for the page, while the library's own message goes to stderr.
 */
#include "platform/linux/presence/secret_service.hpp"

#include <libsecret/secret.h>

#include <cstdio>
#include <string>

#include "platform/linux/glib_ptr.hpp"
#include "torvex/build_config.hpp"

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;

// Both limits count bytes, not characters, and are inclusive: a name of 256 bytes passes and one
// of 257 is refused.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxValueBytes = 64 * 1024;

// The string is static because the schema keeps only its c_str() pointer, so it has to live as
// long as the schema does.
const SecretSchema* schema() {
  // Items are told apart by the secret's name within our application's schema.
  static const std::string name(build::app_id);
  // The entry with a null name ends the attribute list. With SECRET_SCHEMA_NONE a lookup also
  // matches on the schema name, which keeps equally named items of other applications out.
  static const SecretSchema value = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

bool store_unreachable(const GError* error) {
  // Error codes are plain numbers that repeat between domains, so the domain is compared before
  // the code means anything. The error must not be null.
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED: return true;
      default: break;
    }
  }
  return error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CLOSED);
}

// The page gets a sentence; the library's own text goes to stderr for whoever looks into it.
std::string error_text(const char* doing, GError* raw) {
  // Takes ownership of the error, so callers must not free it. A null error still gives the
  // general sentence.
  GErrorPtr error{raw};
  if (error) std::fprintf(stderr, "Torvex: the secret store could not %s a secret: %s\n", doing, error->message);
  if (error && store_unreachable(error.get())) {
    return "No secret store is available (no keyring service answers on this desktop).";
  }
  return std::string("The secret store could not ") + doing + " the secret.";
}

// Carries the reply through the gpointer of a C callback. The handler allocates it and the
// callback wraps it in a unique_ptr, so it is freed on every return path.
struct Pending {
  Reply reply;
};

// Returns the complaint, or nullopt for a usable name. Both at() and get_ref() throw on a missing
// or non-string name, so this relies on the operations declaring it as Text.
std::optional<std::string> check_name(const Json& args) {
  const auto& name = args.at("name").get_ref<const std::string&>();
  if (name.empty()) return "A secret needs a non-empty name";
  if (name.size() > kMaxNameBytes) return "The secret's name is too long";
  return std::nullopt;
}

void get_secret(const Call& call, Reply reply) {
  if (auto bad = check_name(call.args)) return reply(fail(*bad));
  const auto& name = call.args.at("name").get_ref<const std::string&>();
  secret_password_lookup(
      schema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
        GError* error = nullptr;
        gchar* value = secret_password_lookup_finish(result, &error);
        if (error) return pending->reply(fail(error_text("read", error)));
        // No value and no error means no such secret. The page sees null, which it can tell apart
        // from a failure.
        if (!value) return pending->reply(Json(nullptr));
        std::string text(value);
        // The text is copied first, because this wipes and frees libsecret's buffer.
        secret_password_free(value);
        pending->reply(Json(std::move(text)));
      },
      new Pending{std::move(reply)}, "name", name.c_str(), nullptr);
}

void set_secret(const Call& call, Reply reply) {
  if (auto bad = check_name(call.args)) return reply(fail(*bad));
  const auto& name = call.args.at("name").get_ref<const std::string&>();
  const auto& value = call.args.at("value").get_ref<const std::string&>();
  // An empty value is accepted; only the upper limit of 65536 bytes is checked.
  if (value.size() > kMaxValueBytes) return reply(fail("The secret is too long"));
  const std::string label = std::string(build::product_name) + ": " + name;
  // Storing under a name that already exists in the collection updates that item instead of adding
  // a second one. The attribute pairs after the callback data must end with a null pointer.
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
        GError* error = nullptr;
        if (!secret_password_store_finish(result, &error)) return pending->reply(fail(error_text("store", error)));
        pending->reply(Json(nullptr));
      },
      new Pending{std::move(reply)}, "name", name.c_str(), nullptr);
}

void delete_secret(const Call& call, Reply reply) {
  if (auto bad = check_name(call.args)) return reply(fail(*bad));
  const auto& name = call.args.at("name").get_ref<const std::string&>();
  secret_password_clear(
      schema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
        GError* error = nullptr;
        // FALSE without an error means there was nothing to delete, which is fine.
        secret_password_clear_finish(result, &error);
        // The error decides, not the boolean result, so deleting the same name twice succeeds both
        // times.
        if (error) return pending->reply(fail(error_text("delete", error)));
        pending->reply(Json(nullptr));
      },
      new Pending{std::move(reply)}, "name", name.c_str(), nullptr);
}

}  // namespace

void register_secret_service(ServiceContext& ctx) {
  ctx.app.registry().add_service({"secrets",
                                  {
                                      {"get", {{"name", ArgType::Text}}, get_secret},
                                      {"set", {{"name", ArgType::Text}, {"value", ArgType::Text}}, set_secret},
                                      {"delete", {{"name", ArgType::Text}}, delete_secret},
                                  }});
}

}  // namespace torvex::platform
