#pragma once
// Carries bridge messages between the page and the registry: a user script injected at document
// start defines window.__TORVEX__, calls arrive through a script message handler with reply,
// and host events are delivered by evaluating a dispatch call in the page.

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
  void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::uint64_t generation,
                  const Result<bridge::Json>& result);

  bridge::Registry& registry_;
  WebKitWebView* view_ = nullptr;
  std::uint64_t generation_ = 1;
  std::map<std::string, int, std::less<>> listened_;  // events the current page listens for
};

// The script injected at document start.
extern const char* const bridge_script;

}  // namespace torvex::platform
