#include "platform/linux/bridge_transport.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/bridge/dispatch.hpp"
#include "lib/web/navigation.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace torvex::platform {

using bridge::ArgType;
using bridge::Json;
using bridge::Required;

namespace {

constexpr const char* kKeyPlaceholder = "@BRIDGE_KEY@";

// The only pages the bridge scripts go into: the embedded UI's top frame.
const char* const kAppPages[] = {"torvex://localhost/*", nullptr};

constexpr const char* kRefusedText = "The desktop app's bridge answers the app's own page only";

// 128 random bits as hex, from the kernel's generator.
std::string random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const auto n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the bridge key");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Compares without stopping at the first difference.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

const char* const bridge_script_template = R"JS(
(() => {
  'use strict';
  if (window.__TORVEX__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.torvex) return;
  const handler = window.webkit.messageHandlers.torvex;
  const send = handler.postMessage.bind(handler);
  // Known to this script only (it runs in the app's top frame alone); the host refuses every
  // message without it, so a frame or another page cannot use the handler.
  const pageKey = '@BRIDGE_KEY@';
  const post = (message) => send({ cmd: message.cmd, args: message.args, key: pageKey });
  const listeners = new Map();
  let nextId = 1;
  // Which page load this document is, as the host counts them; the host tells it once the
  // document is committed (setPage). Subscriptions carry it, so the host counts them for this
  // document alone, never for one that replaced it while the message was on its way. Until it
  // is known nothing is subscribed; setPage subscribes what is listened for by then.
  let page = 0;
  const subscribe = (event) => invoke('plugin:event|listen', { event, page }).catch(() => {});

  // Only JSON values cross: WebKit drops a message holding a function, a symbol or a DOM node
  // without a word, and the caller would wait for ever.
  function isJsonValue(value, depth) {
    if (value === null) return true;
    const type = typeof value;
    if (type === 'string' || type === 'boolean' || type === 'number' || type === 'undefined') return true;
    if (type !== 'object' || depth > 64) return false;
    if (Array.isArray(value)) return value.every((item) => isJsonValue(item, depth + 1));
    const proto = Object.getPrototypeOf(value);
    if (proto !== Object.prototype && proto !== null) return false;
    for (const key in value) if (!isJsonValue(value[key], depth + 1)) return false;
    return true;
  }

  function outcome(reply) {
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === 'string' ? reply.error : 'invalid reply from the host';
  }

  function parse(text) {
    try { return JSON.parse(text); } catch (err) { return undefined; }
  }

  // The host answers every call with the JSON text of { ok, value } or { ok, error } as the
  // reply's error message, so the answer arrives as the rejection of the message's promise.
  function read(failure) {
    const text = typeof failure === 'string' ? failure : failure && failure.message;
    return outcome(typeof text === 'string' ? parse(text) : undefined);
  }

  function invoke(cmd, args) {
    const unsendable = () => Promise.reject('invalid bridge message: the arguments of ' + String(cmd) +
      ' hold a value that cannot be sent to the host (only JSON values can).');
    if (!isJsonValue(args, 0)) return unsendable();
    let pending;
    try {
      pending = post({ cmd, args: args === undefined ? {} : args });
    } catch (err) {
      return unsendable();
    }
    return pending.then(() => outcome(undefined), read);
  }

  function listen(event, fn) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) {
      set = new Map();
      listeners.set(event, set);
      if (page) subscribe(event);
    }
    set.set(id, fn);
    return id;
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (!set || !set.delete(id) || set.size > 0) return;
    listeners.delete(event);
    if (page) invoke('plugin:event|unlisten', { event, page }).catch(() => {});
  }

  function setPage(generation) {
    if (typeof generation !== 'number' || generation === page) return;
    page = generation;
    for (const event of listeners.keys()) subscribe(event);
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of [...set.values()]) {
      try { fn({ event, payload }); } catch (err) { console.error(err); }
    }
  }

  Object.defineProperty(window, '__TORVEX__', {
    value: Object.freeze({ invoke, listen, unlisten, dispatch, setPage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

std::string bridge_script(std::string_view key) {
  std::string source(bridge_script_template);
  source.replace(source.find(kKeyPlaceholder), std::string_view(kKeyPlaceholder).size(), key);
  return source;
}

BridgeTransport::BridgeTransport(bridge::Registry& registry) : registry_(registry), key_(random_key()) {}

BridgeTransport::~BridgeTransport() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void BridgeTransport::register_event_operations() {
  registry_.add_service({"event",
                         {
                             {"listen",
                              {{"event", ArgType::Text, Required::yes, 256}, {"page", ArgType::Integer, Required::no}},
                              [this](const bridge::Call& call, bridge::Reply reply) {
                                reply(Json(nullptr));
                                if (!from_current_page(call)) return;
                                const auto event = call.args["event"].get<std::string>();
                                listened_.insert(event);
                                if (auto kept = held_.take(event, bridge::EventHold::Clock::now())) {
                                  dispatch(event, *kept);
                                }
                              }},
                             {"unlisten",
                              {{"event", ArgType::Text, Required::yes, 256}, {"page", ArgType::Integer, Required::no}},
                              [this](const bridge::Call& call, bridge::Reply reply) {
                                if (from_current_page(call)) listened_.erase(call.args["event"].get<std::string>());
                                reply(Json(nullptr));
                              }},
                             {"emit",
                              {{"event", ArgType::Text, Required::yes, 256}, {"payload", ArgType::Any, Required::no}},
                              [this](const bridge::Call& call, bridge::Reply reply) {
                                emit(call.args["event"].get<std::string>(), call.args.value("payload", Json(nullptr)));
                                reply(Json(nullptr));
                              }},
                             {"emit_to",
                              {{"target", ArgType::Text, Required::yes, 256},
                               {"event", ArgType::Text, Required::yes, 256},
                               {"payload", ArgType::Any, Required::no}},
                              [this](const bridge::Call& call, bridge::Reply reply) {
                                // The main window is the only target there is.
                                if (call.args["target"] == "main") {
                                  emit(call.args["event"].get<std::string>(),
                                       call.args.value("payload", Json(nullptr)));
                                }
                                reply(Json(nullptr));
                              }},
                         }});
}

void BridgeTransport::attach(WebKitUserContentManager* manager, const std::vector<std::string>& extra_scripts) {
  auto add = [&](const char* source) {
    auto* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add(bridge_script(key_).c_str());
  for (const auto& s : extra_scripts) add(s.c_str());
  g_signal_connect(manager, "script-message-with-reply-received::torvex", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "torvex", nullptr);
}

void BridgeTransport::set_view(WebKitWebView* view) {
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void BridgeTransport::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* t = static_cast<BridgeTransport*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new page: results still owed to the old one are dropped, its listeners are gone. The
    // address the view reports once committed is the document's own (before, it may be the one
    // being loaded while the old document is still shown).
    ++t->generation_;
    t->listened_.clear();
    t->refusal_logged_ = false;
    const char* uri = webkit_web_view_get_uri(view);
    t->app_page_ = uri && web::is_app_uri(uri);
    t->tell_page_its_generation();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Told again once the document is complete: the first time may have come before the
    // bridge script ran. The page ignores a number it already has.
    t->tell_page_its_generation();
  }
}

void BridgeTransport::tell_page_its_generation() {
  if (!view_ || !app_page_) return;
  const auto script = "window.__TORVEX__&&window.__TORVEX__.setPage(" + std::to_string(generation_) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool BridgeTransport::from_current_page(const bridge::Call& call) const {
  if (!app_page_ || call.generation != generation_) return false;
  auto page = call.args.find("page");
  return page != call.args.end() && page->is_number_unsigned() && page->get<std::uint64_t>() == generation_;
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* t = static_cast<BridgeTransport*>(self);
  if (!t->from_app_page(value)) {
    t->refuse(reply);
    return TRUE;
  }
  GCharPtr json(jsc_value_to_json(value, 0));
  const std::string_view raw = json ? std::string_view(json.get()) : std::string_view();
  // The message's context belongs to WebKit, which tears it down once it has been idle for a
  // while (about 10 s), whatever references we hold; a script value made in it after that
  // corrupts the UI process. So no answer is a script value: each is the JSON text of the
  // result, sent as the reply's error message (a plain string that WebKit carries to the page
  // as it is), whenever the operation finishes, at once or minutes later.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  bridge::dispatch(t->registry_, raw, t->generation_, [held](Result<Json> result) {
    webkit_script_message_reply_return_error_message(held.get(), reply_text(result).c_str());
  });
  return TRUE;
}

bool BridgeTransport::from_app_page(JSCValue* value) const {
  // The view shows the embedded UI: the page's own document and any frame in it share this URI,
  // so the key below tells the app's top frame from the rest.
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !web::is_app_uri(uri)) return false;
  if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return false;
  auto key = adopt(jsc_value_object_get_property(value, "key"));
  if (!key || !jsc_value_is_string(key.get())) return false;
  GCharPtr text(jsc_value_to_string(key.get()));
  return text && same_key(text.get(), key_);
}

void BridgeTransport::refuse(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_return_error_message(reply, kRefusedText);
  if (refusal_logged_) return;
  refusal_logged_ = true;
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  std::fprintf(stderr, "Refused a bridge message that did not come from the app's own page (view at %s)\n",
               uri ? uri : "no page");
  std::fflush(stderr);
}

std::string BridgeTransport::reply_text(const Result<Json>& result) {
  const Json envelope = result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}};
  // Invalid UTF-8 in a value (a byte string from a file, say) is replaced, not thrown.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void BridgeTransport::emit(std::string_view event, const Json& payload) {
  if (!view_) return;
  if (!app_page_ || !listened_.contains(event)) {
    held_.keep(event, payload, bridge::EventHold::Clock::now());
    return;
  }
  dispatch(event, payload);
}

void BridgeTransport::dispatch(std::string_view event, const Json& payload) {
  // The script runs in whatever document the web process shows when it arrives; should that
  // already be another one than the host last heard of, its address says so and it gets nothing.
  const auto script = "location.protocol==='torvex:'&&location.host==='localhost'&&window.__TORVEX__&&"
                      "window.__TORVEX__.dispatch(" +
                      Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                      payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace torvex::platform
