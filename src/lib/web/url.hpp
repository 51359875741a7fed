#pragma once
// A parser for http and https URLs that follows the WHATWG URL rules for the parts the fetch
// scope looks at (scheme, credentials, host, port), so the host decides on the same URL the
// network stack will contact. Other schemes are not parsed.

#include <optional>
#include <string>
#include <string_view>

namespace torvex::web {

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  bool has_credentials = false;
  std::string host;            // lower case, percent-decoded; IPv4 in dotted decimal; IPv6 in brackets
  std::string port;            // decimal, empty for the scheme's default port
  std::string path_and_query;  // starts with "/", percent-encoded where needed, no fragment

  // scheme://host[:port]path?query, the form handed to the HTTP client.
  std::string serialize() const;
};

std::optional<HttpUrl> parse_http_url(std::string_view input);

}  // namespace torvex::web
