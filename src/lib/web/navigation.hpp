#pragma once
// Where the main web view may go. The view shows the embedded UI (torvex://localhost/) and
// nothing else: a web link the user activates is handed to the system opener, every other
// top-level navigation and every new window is refused.
//
// URIs are parsed with GLib's RFC 3986 parser (the form WebKit hands over is already
// normalised); schemes compare case-insensitively, the host "localhost" exactly.

#include <string_view>

#include "lib/web/site.hpp"

namespace torvex::web {

// torvex://localhost/… with no user info and no port: the embedded UI's origin.
bool is_app_uri(std::string_view uri);

// An absolute http or https URL with a host and without user info: what may go to the opener.
bool is_openable_web_uri(std::string_view uri);

// A URL that a frame of the page may load under the content security policy's frame-src
// (the Torvex site's origin, or http://localhost/torvex/…). The navigation decision cannot tell
// a frame from the top level, so such URLs are let through there and stopped at the response
// when they turn out to be the main frame's.
//
// An iframe's srcdoc document (about:srcdoc) is not one of them: the view shows it at the top
// level too, with no response to stop it at, and the decision cannot tell the two apart, so it
// is refused in every frame (the app's page has no srcdoc frames).
bool is_frame_uri(const Sites& sites, std::string_view uri);

struct Navigation {
  std::string_view uri;
  bool new_window = false;    // target=_blank, window.open
  bool user_gesture = false;  // a click, key press or drop started it
  bool link_or_drop = false;  // a followed link or a drop (not a form, a reload or history)
  bool redirect = false;      // a server redirect of an earlier request
};

enum class NavigationVerdict {
  allow,            // load it (the embedded UI, or a frame's page)
  open_externally,  // hand the URL to the system opener; the view stays
  refuse,           // no navigation, nothing opened
};

NavigationVerdict decide_navigation(const Sites& sites, const Navigation& navigation);

// The main frame's response: only the embedded UI is shown; a user-activated link that was let
// through as a possible frame page goes to the opener instead.
NavigationVerdict decide_main_frame_response(std::string_view uri, bool user_activated_link);

}  // namespace torvex::web
