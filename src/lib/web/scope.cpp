/*
 * Decides whether the native client may contact a URL. The build's sites become a list of
 * patterns, the requested URL goes through the shared parser, and each pattern is then tried
 * component by component until one fits. Both sides hold parser output in normal form, so plain
 * string and glob comparison is enough.
 */
#include "lib/web/scope.hpp"

namespace torvex::web {
namespace {

// Glob with "*" as the only special character, over one URL component.
bool glob(std::string_view pattern, std::string_view text) {
  // On a mismatch, only the latest star is retried, taking one more character: an earlier star's
  // shortest match already leaves the most text. "*.a.b" on "x.a.a.b" fails from index 1, then
  // matches from index 3.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Left-over stars match nothing, so an empty text fits "" or "*" but no literal.
  return p == pattern.size();
}

}  // namespace

std::string UrlPattern::text() const {
  return protocol + "://" + hostname + (port.empty() ? "" : ":" + port) + pathname;
}

std::vector<UrlPattern> fetch_scope(const Sites& sites) {
  return {
      {sites.bralen.scheme, sites.bralen.host, sites.bralen.port, "/*"},
      {"https", "*." + sites.bralen.domain(), "", "/*"},
      {sites.torvex.scheme, sites.torvex.host, sites.torvex.port, "/*"},
      {"https", "*." + sites.torvex.domain(), "", "/*"},
      {"http", "localhost", "", "/*"},
      {"http", "localhost", "*", "/*"},
      {"http", "127.0.0.1", "", "/*"},
      {"http", "127.0.0.1", "*", "/*"},
  };
}

bool matches(const UrlPattern& pattern, const HttpUrl& url) {
  // A site that did not parse has an empty host, and its subdomain pattern "*." would otherwise
  // match any host ending in a dot.
  if (pattern.hostname.empty() || pattern.hostname == "*.") return false;
  return pattern.protocol == url.scheme && glob(pattern.hostname, url.host) && glob(pattern.port, url.port) &&
         glob(pattern.pathname, url.path_and_query.substr(0, url.path_and_query.find('?')));
}

Result<HttpUrl> check_scope(const std::vector<UrlPattern>& scope, std::string_view url) {
  auto refused = [&] { return fail("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = parse_http_url(url);
  if (!parsed || parsed->has_credentials) return refused();
  // The parsed form is returned, so the caller contacts exactly what was checked; an empty scope
  // refuses everything.
  for (const auto& pattern : scope) {
    if (matches(pattern, *parsed)) return *parsed;
  }
  return refused();
}

}  // namespace torvex::web
