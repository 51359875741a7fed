#pragma once
// The two remote sites as the build names them, split into the parts the content security
// policy and the fetch scope are built from.
//
// From a site URL such as "https://torvex.example" we take the origin (scheme, host and port,
// path dropped: "https://torvex.example") and the domain, which is the host itself
// ("torvex.example"); subdomain sources and patterns are "*." plus that domain, always https
// (wss for the web-socket source). The default build points both sites at the substitute
// backend, "http://127.0.0.1:8787" and "http://127.0.0.1:8787/bralen": the origin is then
// "http://127.0.0.1:8787" (kept http, as given), and the subdomain entries read
// "https://*.127.0.0.1", which no URL can match (an IP address has no subdomains) — harmless,
// and it keeps the policy and the scope the same shape in every build.

#include <string>
#include <string_view>

namespace torvex::web {

struct Site {
  std::string scheme;  // "https" in production builds
  std::string host;    // lower case
  std::string port;    // empty for the default port
  std::string origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }
  const std::string& domain() const { return host; }
};

// Parses a configured site URL; a URL that does not parse gives an empty host (nothing matches).
Site site_from_url(std::string_view url);

struct Sites {
  Site torvex;
  Site bralen;
};

// The sites of this build (TORVEX_SITE_URL, TORVEX_BRALEN_URL).
Sites build_sites();

}  // namespace torvex::web
