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
//
// Host events go to the app's page only: while the document the view last committed is another
// (however it got there), nothing is dispatched. Each committed document is one page
// generation; the host tells the app's page its number once committed, and the page's listen
// and unlisten calls carry it, so a call of a page that has gone, arriving after the next page
// committed, is not counted for that one. A quick-deploy request sent while the page did not
// listen for it is kept a few seconds for the first page that does (lib/bridge/event_hold.hpp).

#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <vector>

#include "lib/bridge/event_hold.hpp"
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

  // Sends a host event to the app's page if it listens for it; otherwise a quick-deploy request
  // is kept for a moment and the rest is dropped.
  void emit(std::string_view event, const bridge::Json& payload);
  std::uint64_t generation() const { return generation_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  bool from_app_page(JSCValue* value) const;
  // A listen or unlisten of the app's page the view shows now, not of one it has replaced.
  bool from_current_page(const bridge::Call& call) const;
  void tell_page_its_generation();
  void dispatch(std::string_view event, const bridge::Json& payload);
  void refuse(WebKitScriptMessageReply* reply);
  static std::string reply_text(const Result<bridge::Json>& result);

  bridge::Registry& registry_;
  WebKitWebView* view_ = nullptr;
  std::uint64_t generation_ = 1;
  bool app_page_ = false;                       // the document last committed is the app's
  std::set<std::string, std::less<>> listened_;  // events the current page listens for
  bridge::EventHold held_ = bridge::quick_deploy_hold();
  std::string key_;              // what a message from the app's page carries
  bool refusal_logged_ = false;  // for the current page
};

// The script injected at document start, with the message key written in.
std::string bridge_script(std::string_view key);

}  // namespace torvex::platform
