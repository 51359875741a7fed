#include "platform/linux/bridge_transport.hpp"

#include "lib/bridge/dispatch.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace torvex::platform {

using bridge::ArgType;
using bridge::Json;
using bridge::Required;

const char* const bridge_script = R"JS(
(() => {
  if (window.__TORVEX__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.torvex) return;
  const handler = window.webkit.messageHandlers.torvex;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextId = 1;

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
    return pending.then((text) => {
      let reply;
      try { reply = JSON.parse(text); } catch (err) { reply = undefined; }
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === 'string' ? reply.error : 'invalid reply from the host';
    });
  }

  function listen(event, fn) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) {
      set = new Map();
      listeners.set(event, set);
      invoke('plugin:event|listen', { event }).catch(() => {});
    }
    set.set(id, fn);
    return id;
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (!set || !set.delete(id) || set.size > 0) return;
    listeners.delete(event);
    invoke('plugin:event|unlisten', { event }).catch(() => {});
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of [...set.values()]) {
      try { fn({ event, payload }); } catch (err) { console.error(err); }
    }
  }

  Object.defineProperty(window, '__TORVEX__', {
    value: Object.freeze({ invoke, listen, unlisten, dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

BridgeTransport::BridgeTransport(bridge::Registry& registry) : registry_(registry) {}

BridgeTransport::~BridgeTransport() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void BridgeTransport::register_event_operations() {
  registry_.add_service({"event",
                         {
                             {"listen",
                              {{"event", ArgType::Text, Required::yes, 256}},
                              [this](const bridge::Call& call, bridge::Reply reply) {
                                if (call.generation == generation_) ++listened_[call.args["event"].get<std::string>()];
                                reply(Json(nullptr));
                              }},
                             {"unlisten",
                              {{"event", ArgType::Text, Required::yes, 256}},
                              [this](const bridge::Call& call, bridge::Reply reply) {
                                if (call.generation == generation_) {
                                  auto it = listened_.find(call.args["event"].get<std::string>());
                                  if (it != listened_.end() && --it->second <= 0) listened_.erase(it);
                                }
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
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add(bridge_script);
  for (const auto& s : extra_scripts) add(s.c_str());
  g_signal_connect(manager, "script-message-with-reply-received::torvex", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "torvex", nullptr);
}

void BridgeTransport::set_view(WebKitWebView* view) {
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void BridgeTransport::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* t = static_cast<BridgeTransport*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new page: replies still owed to the old one are answered with an error, its listeners
    // are gone.
    ++t->generation_;
    t->listened_.clear();
  }
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* t = static_cast<BridgeTransport*>(self);
  GCharPtr json(jsc_value_to_json(value, 0));
  const std::string_view raw = json ? std::string_view(json.get()) : std::string_view();
  const auto generation = t->generation_;
  webkit_script_message_reply_ref(reply);
  // The reply value is made in the context the message came in; WebKit lets go of that
  // context when it has been idle, so hold it until the (possibly late) reply is sent.
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  bridge::dispatch(t->registry_, raw, generation, [t, reply, generation, context](Result<Json> result) {
    t->send_reply(reply, context, generation, result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

void BridgeTransport::send_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::uint64_t generation,
                                 const Result<Json>& result) {
  Json envelope;
  if (generation != generation_) {
    envelope = {{"ok", false}, {"error", "the page was reloaded before the host answered"}};
  } else if (result) {
    envelope = {{"ok", true}, {"value", *result}};
  } else {
    envelope = {{"ok", false}, {"error", result.error()}};
  }
  // Invalid UTF-8 in a value (a byte string from a file, say) is replaced, not thrown.
  const auto text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Sent as JSON text and parsed by the bridge script: a string crosses to the web process far
  // more cheaply than an object graph.
  auto* js = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, js);
  g_object_unref(js);
}

void BridgeTransport::emit(std::string_view event, const Json& payload) {
  if (!view_ || !listened_.contains(event)) return;
  const auto script = "window.__TORVEX__&&window.__TORVEX__.dispatch(" +
                      Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                      payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace torvex::platform
