/*
 * Builds the content security policy text from the origins and domains of the two configured sites
 * plus fixed local sources.
 */
#include "lib/web/csp.hpp"

#include <utility>
#include <vector>

namespace torvex::web {

std::string content_security_policy(const Sites& sites) {
  const std::string torvex = sites.torvex.origin();
  const std::string bralen = sites.bralen.origin();
  // A "*." source matches subdomains but not the bare domain, so it does not replace the origins
  // above.
  const std::string torvex_sub = "https://*." + sites.torvex.domain();
  const std::string bralen_sub = "https://*." + sites.bralen.domain();
  const std::string torvex_wss = "wss://*." + sites.torvex.domain();

  // A fetch directive left out falls back to default-src, while one listed here replaces it
  // entirely, so any default source it still needs must be repeated.
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'", "http://localhost/torvex", torvex}},
      {"connect-src",
       {"'self'", "http://localhost", "http://localhost:*", "http://127.0.0.1", "http://127.0.0.1:*",
        "ws://localhost:*", "wss://localhost:*", torvex, torvex_sub, bralen, bralen_sub, torvex_wss}},
      {"img-src", {"'self'", "data:", "https:", "http://localhost", "http://localhost:*", "http://127.0.0.1:*"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"frame-src", {"http://localhost/torvex/*", torvex + "/*"}},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    // Goes before each directive but the first, giving "a x y; b z" without a trailing semicolon.
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

}  // namespace torvex::web
