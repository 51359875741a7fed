#pragma once
// Carries bridge messages between the page and the registry: a user script injected at document
// start defines window.__TORVEX__, calls arrive through a script message handler with reply,
// and host events are delivered by evaluating a dispatch call in the page.
//
// An answer is never a script value of the UI process: the JavaScript context WebKit hands a
// message in is WebKit's and may be torn down (after about 10 s without use) before a late
// answer could be built in it. Each call is answered, whenever its operation finishes, with the
// JSON text of { ok, value } or { ok, error } as the reply's error message, a plain string; the
// bridge script reads it from the rejection and settles the caller's promise.

// The bridge belongs to the embedded UI alone. Its scripts go only into the top frame of
// torvex://localhost/. WebKit does not say which frame a script message came from, so the
// bridge script carries a key (128 random bits, made when the app starts, written into the
// script's source and held in its closure); every message must carry it, and the view must be
// showing torvex://localhost, before the message is decoded. Anything else is answered with an
// error, has no effect, and is logged once per page.

#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <vector>

#include "lib/bridge/registry.hpp"

namespace torvex::platform {

class BridgeTransport {
 public:
  explicit BridgeTransport(bridge::Registry& registry);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // Declares the "event" operations (listen, unlisten, emit, emit_to).
  void register_event_operations();

  // Installs the bridge script, then `extra_scripts`, and the message handler.
  void attach(WebKitUserContentManager* manager, const std::vector<std::string>& extra_scripts);
  // The view whose page generation is tracked and to which events are sent.
  void set_view(WebKitWebView* view);

  void emit(std::string_view event, const bridge::Json& payload);
  std::uint64_t generation() const { return generation_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  bool from_app_page(JSCValue* value) const;
  void refuse(WebKitScriptMessageReply* reply);
  static std::string reply_text(const Result<bridge::Json>& result);

  bridge::Registry& registry_;
  WebKitWebView* view_ = nullptr;
  std::uint64_t generation_ = 1;
  std::map<std::string, int, std::less<>> listened_;  // events the current page listens for
  std::string key_;                                   // what a message from the app's page carries
  bool refusal_logged_ = false;                       // for the current page
};

// The script injected at document start, with the message key written in.
std::string bridge_script(std::string_view key);

}  // namespace torvex::platform
