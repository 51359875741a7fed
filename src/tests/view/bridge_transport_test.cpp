// The bridge transport in a real WebKitGTK web view (run under Xvfb by
// src/tests/integration/view.test.mjs): host events reach the app's page only, and a listen or
// unlisten counts only for the page it came from.
//
// A page of our own stands in for the app under torvex://localhost/; a foreign document is
// committed with webkit_web_view_load_html (the app's navigation policy, which would refuse it,
// is not installed here). A call that a replaced page sent and that arrives after the next page
// committed is handed to the bridge as the transport hands over a message: with the
// generation at its arrival.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/bridge/dispatch.hpp"
#include "lib/bridge/registry.hpp"
#include "platform/linux/bridge_transport.hpp"

namespace torvex::platform {
namespace {

using bridge::Json;
using namespace std::chrono_literals;

constexpr const char* kAppPage = "<!doctype html><title>app</title><p>the app's page</p>";

// A document of another origin that would take host events if they were sent to it.
constexpr const char* kForeignPage =
    "<!doctype html><title>foreign</title><script>"
    "window.__got = [];"
    "window.__TORVEX__ = { dispatch: (e, p) => window.__got.push([e, p]), setPage: () => {} };"
    "</script>";

// Spins the main loop until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds span) {
  spin_until([] { return false; }, span);
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(
        context_, "torvex",
        [](WebKitURISchemeRequest* request, gpointer) {
          GInputStream* body = g_memory_input_stream_new_from_data(kAppPage, -1, nullptr);
          webkit_uri_scheme_request_finish(request, body, -1, "text/html");
          g_object_unref(body);
        },
        nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "torvex");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "torvex");

    transport_.register_event_operations();
    auto* manager = webkit_user_content_manager_new();
    transport_.attach(manager, {});
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    transport_.set_view(view_);
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Transport*>(self)->loads_finished_;
                     }),
                     this);
  }

  void TearDown() override {
    gtk_widget_destroy(window_);
    spin_for(50ms);
    g_object_unref(context_);
  }

  void load_app_page(const char* path) {
    const int before = loads_finished_;
    webkit_web_view_load_uri(view_, (std::string("torvex://localhost") + path).c_str());
    ASSERT_TRUE(spin_until([&] { return loads_finished_ > before; })) << "the app page did not load";
  }

  void load_foreign_page() {
    const int before = loads_finished_;
    webkit_web_view_load_html(view_, kForeignPage, "http://foreign.test/");
    ASSERT_TRUE(spin_until([&] { return loads_finished_ > before; })) << "the foreign page did not load";
  }

  // The value of `script` in the page the view shows, as JSON.
  Json run(const std::string& script) {
    struct Result {
      std::optional<Json> value;
    } result;
    webkit_web_view_evaluate_javascript(
        view_, ("JSON.stringify(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (!value) {
            out->value = Json{{"error", error ? error->message : "no value"}};
            g_clear_error(&error);
            return;
          }
          char* text = jsc_value_to_string(value);
          out->value = Json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(value);
        },
        &result);
    spin_until([&] { return result.value.has_value(); });
    return result.value.value_or(Json{{"error", "no answer"}});
  }

  // The app's page listens for `event`, recording what it gets in window.__got; returns once the
  // host delivers to it (a marker emitted until it arrives).
  void listen_in_page(const std::string& event) {
    run("(window.__got = window.__got || [], window.__TORVEX__.listen('" + event +
        "', (e) => window.__got.push([e.event, e.payload])), true)");
    ASSERT_TRUE(spin_until([&] {
      transport_.emit(event, "marker");
      spin_for(20ms);
      return run("window.__got.some(([, p]) => p === 'marker')") == Json(true);
    })) << "the page's listen for " << event << " never took effect";
    run("(window.__got = [], true)");
  }

  // A call that a page sent, arriving now.
  void arrives(const std::string& cmd, const Json& args) {
    const auto message = Json{{"cmd", cmd}, {"args", args}}.dump();
    std::optional<Result<Json>> answer;
    bridge::dispatch(registry_, message, transport_.generation(), [&](Result<Json> r) { answer = std::move(r); });
    ASSERT_TRUE(answer.has_value() && answer->has_value()) << cmd << " was not answered with success";
  }

  Json got() { return run("window.__got"); }

  bridge::Registry registry_;
  BridgeTransport transport_{registry_};
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  int loads_finished_ = 0;
};

TEST_F(Transport, ADispatchAfterAForeignCommitReachesNothing) {
  load_app_page("/one");
  listen_in_page("probe");
  const auto app_generation = transport_.generation();

  load_foreign_page();
  ASSERT_EQ(run("location.host"), Json("foreign.test"));
  // The app page's listen, sent before it went, arrives now; and one that names the foreign
  // document's own generation, as a page might that guessed the number.
  arrives("plugin:event|listen", {{"event", "probe"}, {"page", app_generation}});
  arrives("plugin:event|listen", {{"event", "probe"}, {"page", transport_.generation()}});
  transport_.emit("probe", 1);
  transport_.emit("global-quick-deploy", nullptr);
  spin_for(300ms);
  EXPECT_EQ(got(), Json::array());
}

TEST_F(Transport, ALateUnlistenOfTheReplacedPageLeavesTheNewPageListening) {
  load_app_page("/one");
  listen_in_page("probe");
  const auto first = transport_.generation();
  load_app_page("/two");
  listen_in_page("probe");

  arrives("plugin:event|unlisten", {{"event", "probe"}, {"page", first}});
  transport_.emit("probe", "after");
  ASSERT_TRUE(spin_until([&] { return got() == Json::array({Json::array({"probe", "after"})}); }, 3s)) << got();
}

TEST_F(Transport, ALateListenOfTheReplacedPageIsNotCountedForTheNewPage) {
  load_app_page("/one");
  const auto first = transport_.generation();
  load_app_page("/two");
  listen_in_page("probe");  // the new page listens for something else

  // Counted for the new page, this would have the quick-deploy request dispatched to a page
  // without a listener for it (and so lost) instead of kept for the listener that comes.
  arrives("plugin:event|listen", {{"event", "global-quick-deploy"}, {"page", first}});
  transport_.emit("global-quick-deploy", nullptr);
  spin_for(300ms);
  run("(window.__TORVEX__.listen('global-quick-deploy', (e) => window.__got.push([e.event, e.payload])), true)");
  ASSERT_TRUE(spin_until([&] { return got() == Json::array({Json::array({"global-quick-deploy", nullptr})}); }, 3s))
      << got();
}

TEST_F(Transport, AQuickDeployNoPageListenedForIsDeliveredOnceWhenThePageListens) {
  load_app_page("/one");
  transport_.emit("global-quick-deploy", nullptr);
  transport_.emit("probe", 1);  // not kept: only quick deploy is
  spin_for(300ms);
  run("(window.__got = [], true)");
  run("(window.__TORVEX__.listen('probe', (e) => window.__got.push([e.event, e.payload])), true)");
  run("(window.__quick = window.__TORVEX__.listen('global-quick-deploy', (e) => window.__got.push([e.event, "
      "e.payload])), true)");
  const Json once = Json::array({Json::array({"global-quick-deploy", nullptr})});
  ASSERT_TRUE(spin_until([&] { return got() == once; }, 3s)) << got();
  // Listening again (the workspace shown anew) does not bring it back.
  run("(window.__TORVEX__.unlisten('global-quick-deploy', window.__quick), true)");
  run("(window.__TORVEX__.listen('global-quick-deploy', (e) => window.__got.push([e.event, e.payload])), true)");
  spin_for(500ms);
  EXPECT_EQ(got(), once);
}

TEST_F(Transport, AQuickDeployKeptLongerThanFiveSecondsIsDropped) {
  load_app_page("/one");
  transport_.emit("global-quick-deploy", nullptr);
  spin_for(5500ms);
  run("(window.__quick = [], window.__TORVEX__.listen('global-quick-deploy', (e) => window.__quick.push(e.event)), "
      "true)");
  // Once a listen sent after it has taken effect, the quick-deploy listen has been handled and
  // anything it brought has been dispatched.
  listen_in_page("probe");
  EXPECT_EQ(run("window.__quick"), Json::array());
}

}  // namespace
}  // namespace torvex::platform

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
