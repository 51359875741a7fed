/*
 * Reduces the build's configured URLs to scheme, host and port with the parser that request URLs
 * also pass through.
 */
#include "lib/web/site.hpp"

#include "lib/web/url.hpp"
#include "lib/build_sites.hpp"

namespace torvex::web {

Site site_from_url(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return {};
  return {parsed->scheme, parsed->host, parsed->port};
}

Sites build_sites() { return {site_from_url(build::site_url), site_from_url(build::bralen_url)}; }

}  // namespace torvex::web
