#include "lib/web/navigation.hpp"

#include <glib.h>

#include <string>

#include "lib/web/url.hpp"

namespace torvex::web {
namespace {

bool has_control_chars(std::string_view uri) {
  for (unsigned char c : uri) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text right after "<scheme>:" is "//" followed by an authority that starts at once
// (no third slash, no backslash): the plain form WebKit hands over for a real link.
bool has_plain_authority(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const auto rest = uri.substr(colon + 1);
  return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/' && rest[2] != '\\';
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (has_control_chars(uri)) return false;
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme && g_ascii_strcasecmp(scheme, "torvex") == 0 && host &&
                    std::string_view(host) == "localhost" && g_uri_get_userinfo(parsed) == nullptr &&
                    g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  if (!ours) return false;
  // GLib decodes the host ("local%68ost" reads as "localhost"); the text itself must name it.
  constexpr std::string_view app_scheme = "torvex", authority = "://localhost";
  if (uri.size() < app_scheme.size() + authority.size()) return false;
  for (std::size_t i = 0; i < app_scheme.size(); ++i) {
    if (lower(uri[i]) != app_scheme[i]) return false;
  }
  if (uri.substr(app_scheme.size(), authority.size()) != authority) return false;
  const auto after = uri.substr(app_scheme.size() + authority.size());
  return after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#';
}

bool is_openable_web_uri(std::string_view uri) {
  if (has_control_chars(uri) || !has_plain_authority(uri)) return false;
  // The WHATWG parser the fetch scope uses: it reads the host the way the network stack does,
  // so "http://localhost\@evil/" and friends are seen for what they are.
  const auto url = parse_http_url(uri);
  return url && !url->has_credentials && !url->host.empty();
}

bool is_frame_uri(const Sites& sites, std::string_view uri) {
  if (has_control_chars(uri)) return false;
  const auto url = parse_http_url(uri);
  if (!url || url->has_credentials) return false;
  const auto& site = sites.torvex;
  if (!site.host.empty() && url->scheme == site.scheme && url->host == site.host && url->port == site.port) {
    return true;
  }
  return url->scheme == "http" && url->host == "localhost" && url->port.empty() &&
         url->path_and_query.starts_with("/torvex/");
}

NavigationVerdict decide_navigation(const Sites& sites, const Navigation& nav) {
  const bool user_link = nav.user_gesture && nav.link_or_drop && !nav.redirect;
  if (nav.new_window) {
    return user_link && is_openable_web_uri(nav.uri) ? NavigationVerdict::open_externally : NavigationVerdict::refuse;
  }
  if (is_app_uri(nav.uri)) return NavigationVerdict::allow;
  if (is_frame_uri(sites, nav.uri)) return NavigationVerdict::allow;  // decided again at the response
  if (user_link && is_openable_web_uri(nav.uri)) return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

NavigationVerdict decide_main_frame_response(std::string_view uri, bool user_activated_link) {
  if (is_app_uri(uri)) return NavigationVerdict::allow;
  if (user_activated_link && is_openable_web_uri(uri)) return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

}  // namespace torvex::web
