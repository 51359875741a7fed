// Where the main web view may go: the embedded UI's origin, the opener's web links, and the
// rest refused. Tables of the tricky forms a page, a link or a drop can produce.
#include "lib/web/navigation.hpp"

#include <gtest/gtest.h>

using namespace torvex::web;

namespace {

const Sites kDefault{site_from_url("http://127.0.0.1:8787"), site_from_url("http://127.0.0.1:8787/bralen")};
const Sites kProd{site_from_url("https://torvex.example"), site_from_url("https://bralen.example")};

struct UriCase {
  const char* uri;
  bool expected;
};

}  // namespace

TEST(Navigation, AppOriginIsTorvexSchemeOnExactlyLocalhost) {
  const UriCase cases[] = {
      {"torvex://localhost/", true},
      {"torvex://localhost", true},
      {"torvex://localhost/projects/42?tab=logs#top", true},
      {"TORVEX://localhost/", true},  // schemes compare case-insensitively
      {"ToRvEx://localhost/index.html", true},
      {"torvex://LOCALHOST/", false},  // the host exactly, as the scheme handler serves it
      {"torvex://evil/", false},
      {"torvex://localhost.evil/", false},
      {"torvex://localhost.evil.com/", false},
      {"torvex://evil.localhost/", false},
      {"torvex://localhost@evil/", false},  // user info: the host is evil
      {"torvex://evil@localhost/", false},  // user info on our own host is refused as well
      {"torvex://:@localhost/", false},
      {"torvex://localhost:80/", false},
      {"torvex://localhost:/", false},
      {"torvex://local%68ost/", false},
      {"torvex://localhost%2eevil/", false},
      {"torvex:///localhost/", false},
      {"torvex:localhost/", false},
      {"torvex:/localhost/", false},
      {"torvex:\\\\localhost\\", false},
      {"torvexx://localhost/", false},
      {"xtorvex://localhost/", false},
      {" torvex://localhost/", false},
      {"torvex://localhost/\n", false},
      {"torvex://local\thost/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"file:///torvex://localhost/", false},
      {"data:text/html,torvex://localhost/", false},
      {"javascript:'torvex://localhost/'", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.expected) << c.uri;
}

TEST(Navigation, OnlyAbsoluteHttpLinksWithAHostMayBeOpened) {
  const UriCase cases[] = {
      {"https://example.com/", true},
      {"http://127.0.0.1:9/page", true},
      {"HTTPS://Example.COM/a?b#c", true},
      {"https://example.com", true},
      {"https://user@example.com/", false},  // user info tricks never reach the opener
      {"https://torvex.example@evil.example/", false},
      {"https://torvex.example:pass@evil.example/", false},
      {"https:///no-host", false},
      {"https://", false},
      {"https:", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\r\nX: y", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"data:text/html,<b>x</b>", false},
      {"javascript:alert(1)", false},
      {"JAVASCRIPT:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"torvex://localhost/", false},
      {"about:blank", false},
      {"/relative", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_web_uri(c.uri), c.expected) << c.uri;
}

TEST(Navigation, FramePagesAreTheTorvexSiteAndLocalhostTorvex) {
  struct Case {
    const Sites* sites;
    const char* uri;
    bool expected;
  };
  const Case cases[] = {
      {&kDefault, "http://127.0.0.1:8787/", true},
      {&kDefault, "http://127.0.0.1:8787/dashboard?x=1", true},
      {&kDefault, "http://127.0.0.1:8788/", false},
      {&kDefault, "http://127.0.0.1/", false},
      {&kDefault, "https://127.0.0.1:8787/", false},
      {&kDefault, "http://user@127.0.0.1:8787/", false},
      {&kDefault, "http://localhost/torvex/embed", true},
      {&kDefault, "http://localhost/torvexx", false},
      {&kDefault, "http://localhost/", false},
      {&kDefault, "http://localhost:81/torvex/", false},
      {&kProd, "https://torvex.example/app", true},
      {&kProd, "https://TORVEX.example/", true},
      {&kProd, "https://torvex.example.evil/", false},
      {&kProd, "https://sub.torvex.example/", false},
      {&kProd, "http://torvex.example/", false},
      {&kProd, "torvex://localhost/", false},
      {&kProd, "about:srcdoc", false},
      {&kProd, "about:srcdoc?x", false},
      {&kProd, "about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_frame_uri(*c.sites, c.uri), c.expected) << c.uri;
}

TEST(Navigation, DecisionTable) {
  using V = NavigationVerdict;
  struct Case {
    Navigation nav;
    V expected;
  };
  // {uri, new_window, user_gesture, link_or_drop, redirect}
  const Case cases[] = {
      // The embedded UI itself: loads, reloads and history.
      {{"torvex://localhost/", false, false, false, false}, V::allow},
      {{"torvex://localhost/settings", false, true, true, false}, V::allow},
      // A web link the user clicks or drops goes to the opener.
      {{"https://example.com/", false, true, true, false}, V::open_externally},
      {{"http://127.0.0.1:9/", false, true, true, false}, V::open_externally},
      // The page navigating itself, a form, or a redirect: refused.
      {{"https://example.com/", false, false, true, false}, V::refuse},
      {{"https://example.com/", false, true, false, false}, V::refuse},
      {{"https://example.com/", false, true, true, true}, V::refuse},
      {{"http://127.0.0.1:9/", false, false, false, false}, V::refuse},
      // Not web links, whoever asks.
      {{"file:///tmp/dropped.html", false, true, true, false}, V::refuse},
      {{"FILE:///tmp/dropped.html", false, true, true, false}, V::refuse},
      {{"data:text/html,<script>1</script>", false, true, true, false}, V::refuse},
      {{"javascript:alert(1)", false, true, true, false}, V::refuse},
      {{"JavaScript:alert(1)", false, true, true, false}, V::refuse},
      {{"torvex://evil/", false, true, true, false}, V::refuse},
      {{"torvex://localhost.evil/", false, false, false, false}, V::refuse},
      {{"torvex://localhost@evil/", false, true, true, false}, V::refuse},
      {{"https://torvex.example@evil.example/", false, true, true, false}, V::refuse},
      {{"ftp://example.com/", false, true, true, false}, V::refuse},
      {{"about:blank", false, false, false, false}, V::refuse},
      // A page a frame may show: let through here, decided at the main frame's response.
      {{"http://127.0.0.1:8787/dashboard", false, false, false, false}, V::allow},
      {{"http://127.0.0.1:8787/dashboard", false, false, false, true}, V::allow},
      // An iframe's srcdoc document: shown at the top level as well, with no response to stop
      // it at, and the decision cannot tell the frames apart.
      {{"about:srcdoc", false, false, false, false}, V::refuse},
      {{"about:srcdoc", false, true, true, false}, V::refuse},
      // New windows: only a user's web link, and only to the opener.
      {{"https://example.com/", true, true, true, false}, V::open_externally},
      {{"https://example.com/", true, false, true, false}, V::refuse},
      {{"http://127.0.0.1:8787/", true, false, false, false}, V::refuse},
      {{"torvex://localhost/", true, true, true, false}, V::refuse},
      {{"file:///etc/passwd", true, true, true, false}, V::refuse},
      {{"about:blank", true, true, true, false}, V::refuse},
      {{"https://user@example.com/", true, true, true, false}, V::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(kDefault, c.nav), c.expected)
        << c.nav.uri << " new_window=" << c.nav.new_window << " gesture=" << c.nav.user_gesture
        << " link=" << c.nav.link_or_drop << " redirect=" << c.nav.redirect;
  }
}

TEST(Navigation, MainFrameResponseShowsOnlyTheEmbeddedUi) {
  using V = NavigationVerdict;
  EXPECT_EQ(decide_main_frame_response("torvex://localhost/", false), V::allow);
  EXPECT_EQ(decide_main_frame_response("http://127.0.0.1:8787/dashboard", false), V::refuse);
  EXPECT_EQ(decide_main_frame_response("http://127.0.0.1:8787/dashboard", true), V::open_externally);
  EXPECT_EQ(decide_main_frame_response("https://user@127.0.0.1:8787/", true), V::refuse);
  EXPECT_EQ(decide_main_frame_response("torvex://localhost.evil/", true), V::refuse);
  EXPECT_EQ(decide_main_frame_response("file:///tmp/x.html", true), V::refuse);
}
