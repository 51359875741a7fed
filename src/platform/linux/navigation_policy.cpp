#include "platform/linux/navigation_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/web/navigation.hpp"
#include "lib/web/url.hpp"
#include "platform/linux/scheme.hpp"

namespace torvex::platform {
namespace {

using web::NavigationVerdict;

struct PolicyState {
  HostApp* app = nullptr;
  web::Sites sites;
  // A user's link let through as a possible frame page: if it turns out to be the main frame's,
  // it goes to the opener rather than being shown.
  std::string pending_user_link;
  bool automation = false;
  bool page_unloading = false;  // test build: the page ran beforeunload (it may be closing itself)
  // URIs of the drag over the view, and of the drop the user just made: WebKit loads a dropped
  // link the page does not take as a plain navigation with no user gesture, so the drop itself
  // is what tells it from the page changing location.
  std::vector<std::string> dragged_uris;
  std::vector<std::string> dropped_uris;
  gint64 dropped_at = 0;
  bool returned_to_app = false;  // the main view once showed another document (logged once)

  bool take_dropped(const std::string& uri) {
    constexpr gint64 kDropWindowUs = 5 * G_USEC_PER_SEC;
    if (dropped_uris.empty() || g_get_monotonic_time() - dropped_at > kDropWindowUs) return false;
    auto it = std::find(dropped_uris.begin(), dropped_uris.end(), uri);
    if (it == dropped_uris.end()) return false;
    dropped_uris.clear();
    return true;
  }
};

// The form WebKit gives a web URL once it has parsed it, so a dropped "https://host" matches the
// navigation to "https://host/".
std::string normal_form(std::string_view uri) {
  if (auto url = web::parse_http_url(uri)) {
    auto text = url->serialize();
    if (const auto hash = uri.find('#'); hash != std::string_view::npos) text += uri.substr(hash);
    return text;
  }
  return std::string(uri);
}

// Long data: URLs would flood the log; the start says what it was.
std::string shown(std::string_view uri) {
  constexpr std::size_t limit = 160;
  std::string out;
  for (unsigned char c : uri.substr(0, limit)) out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  if (uri.size() > limit) out += "…";
  return out;
}

void log_refusal(const char* what, std::string_view uri) {
  std::fprintf(stderr, "Refused %s: %s\n", what, shown(uri).c_str());
  std::fflush(stderr);
}

void open_externally(PolicyState& state, const std::string& uri) {
  auto opener = state.app->hooks().opener;
  if (!opener) {
    std::fprintf(stderr, "Cannot open %s: no system opener is available\n", shown(uri).c_str());
    std::fflush(stderr);
    return;
  }
  opener->open(uri, [uri](Result<void> result) {
    if (result) return;
    std::fprintf(stderr, "Opening %s in the browser failed: %s\n", shown(uri).c_str(), result.error().c_str());
    std::fflush(stderr);
  });
}

gboolean on_navigation(PolicyState& state, WebKitPolicyDecision* decision, bool new_window) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const auto type = webkit_navigation_action_get_navigation_type(action);
  web::Navigation nav;
  nav.uri = uri;
  nav.new_window = new_window;
  nav.user_gesture = webkit_navigation_action_is_user_gesture(action);
  // WebKit reports a drop onto the view as "other", as it does a page script changing location;
  // both need a user gesture to count.
  nav.link_or_drop = type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_OTHER;
  nav.redirect = webkit_navigation_action_is_redirect(action);
  if (!new_window && !nav.redirect && type == WEBKIT_NAVIGATION_TYPE_OTHER && state.take_dropped(normal_form(uri))) {
    nav.user_gesture = true;  // the user's drop
  }

  switch (web::decide_navigation(state.sites, nav)) {
    case NavigationVerdict::allow:
      if (!web::is_app_uri(uri)) {
        state.pending_user_link = nav.user_gesture && nav.link_or_drop && !nav.redirect ? uri : std::string();
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationVerdict::open_externally:
      webkit_policy_decision_ignore(decision);
      open_externally(state, uri);
      return TRUE;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      log_refusal(new_window ? "a new window" : "a navigation", uri);
      return TRUE;
  }
  return FALSE;
}

gboolean on_response(PolicyState& state, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string uri = raw ? raw : "";
  const bool user_link = !state.pending_user_link.empty() && uri == state.pending_user_link;
  state.pending_user_link.clear();
  switch (web::decide_main_frame_response(uri, user_link)) {
    case NavigationVerdict::allow: return FALSE;  // WebKit's own handling (show it)
    case NavigationVerdict::open_externally:
      webkit_policy_decision_ignore(decision);
      open_externally(state, uri);
      return TRUE;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      log_refusal("a page in the main view", uri);
      return TRUE;
  }
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<PolicyState*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: return on_navigation(state, decision, false);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: return on_navigation(state, decision, true);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: return on_response(state, decision);
  }
  return FALSE;
}

void on_close(WebKitWebView*, gpointer data) {
  auto& state = *static_cast<PolicyState*>(data);
  if (state.automation && !state.page_unloading) {
    // The WebDriver session is over: end the window, and with it the app.
    if (auto* window = state.app->main_window()) gtk_widget_destroy(GTK_WIDGET(window));
    return;
  }
  state.page_unloading = false;
  std::fputs("Refused to close the main window from the page\n", stderr);
  std::fflush(stderr);
}

}  // namespace

void install_navigation_policy(HostApp& app, WebKitWebView* view, bool automation) {
  auto* state = new PolicyState();
  state->app = &app;
  state->automation = automation;
  state->sites = web::build_sites();
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), state,
      [](gpointer data, GClosure*) { delete static_cast<PolicyState*>(data); }, GConnectFlags(0));
  // New views are never made: a new-window request has already been refused or handed to the
  // opener by the policy above; this is the backstop.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     log_refusal("a new window", uri ? uri : "");
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  // Drops stay enabled for the page (its drop events fire as usual); a link dropped onto the view
  // and left to WebKit is recognised above as the user's.
  g_signal_connect(
      view, "drag-data-received",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
        auto& state = *static_cast<PolicyState*>(p);
        state.dragged_uris.clear();
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
          for (gchar** u = uris; *u; ++u) state.dragged_uris.push_back(normal_form(*u));
          g_strfreev(uris);
        }
      }),
      state);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer p) -> gboolean {
                     auto& state = *static_cast<PolicyState*>(p);
                     state.dropped_uris = state.dragged_uris;
                     state.dropped_at = g_get_monotonic_time();
                     return FALSE;  // WebKit handles the drop
                   }),
                   state);
  // A frame page let through to the main frame and then refused, or unreachable, fails its load:
  // the UI stays where it was, with no error page put in its place.
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                     if (!uri || web::is_app_uri(uri)) return FALSE;  // WebKit's own handling
                     std::fprintf(stderr, "The main view stays on the app; %s did not load: %s\n", shown(uri).c_str(),
                                  error && error->message ? error->message : "no reason given");
                     std::fflush(stderr);
                     return TRUE;
                   }),
                   nullptr);
  // The last line: should the main frame ever commit a document that is not the app's, whatever
  // let it through, the view goes back to the app's entry (the bridge lives there only). Logged
  // the first time.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     if (uri && web::is_app_uri(uri)) return;
                     auto& state = *static_cast<PolicyState*>(p);
                     if (!state.returned_to_app) {
                       state.returned_to_app = true;
                       std::fprintf(stderr, "The main view showed %s; loading the app again\n",
                                    shown(uri ? uri : "").c_str());
                       std::fflush(stderr);
                     }
                     // Not from inside the commit: WebKit is still in the middle of it.
                     auto* weak = new GWeakRef;
                     g_weak_ref_init(weak, view);
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT,
                         +[](gpointer data) -> gboolean {
                           if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(static_cast<GWeakRef*>(data)))) {
                             webkit_web_view_load_uri(view, app_entry_uri);
                             g_object_unref(view);
                           }
                           return G_SOURCE_REMOVE;
                         },
                         weak,
                         +[](gpointer data) {
                           g_weak_ref_clear(static_cast<GWeakRef*>(data));
                           delete static_cast<GWeakRef*>(data);
                         });
                   }),
                   state);
  // window.close() from the page: the window stays and the app keeps running.
  g_signal_connect(view, "close", G_CALLBACK(on_close), state);
  if (automation) {
    // Test build: WebKit gives the same signal when the WebDriver session ends, and that must
    // still end the app (cleanly, so web storage and settings are written). The page's own
    // close request runs its beforeunload handlers first; this script reports that, in order,
    // before the request arrives.
    auto* manager = webkit_web_view_get_user_content_manager(view);
    const char* const app_pages[] = {"torvex://localhost/*", nullptr};
    auto* script = webkit_user_script_new(
        "addEventListener('beforeunload', () => window.webkit.messageHandlers.torvexClosing.postMessage(0), true)",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-received::torvexClosing",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer p) {
                       static_cast<PolicyState*>(p)->page_unloading = true;
                     }),
                     state);
    webkit_user_content_manager_register_script_message_handler(manager, "torvexClosing");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<PolicyState*>(p)->page_unloading = false;
                     }),
                     state);
  }
}

}  // namespace torvex::platform
