#pragma once
// The fetch scope of the native HTTP client: eight URL patterns with URL Pattern semantics,
// derived from the build's site URLs. A URL outside the scope is refused before any traffic.

#include <string>
#include <string_view>
#include <vector>

#include "lib/util/result.hpp"
#include "lib/web/site.hpp"
#include "lib/web/url.hpp"

namespace torvex::web {

// One pattern, component by component. "*" in hostname or port matches any run of characters
// (including none) within that component; pathname "/*" matches every path.
struct UrlPattern {
  std::string protocol;
  std::string hostname;
  std::string port;          // "" matches the default port only; "*" any port
  std::string pathname;      // always "/*" here
  std::string text() const;  // "https://*.example.com/*"
};

std::vector<UrlPattern> fetch_scope(const Sites& sites);

bool matches(const UrlPattern& pattern, const HttpUrl& url);

// The URL to contact (normalised) if `url` lies in the scope; otherwise the error
// "url not allowed on the configured scope: {url}". URLs with credentials are refused too, as
// the web platform's own fetch refuses them.
Result<HttpUrl> check_scope(const std::vector<UrlPattern>& scope, std::string_view url);

}  // namespace torvex::web
