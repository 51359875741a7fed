// libFuzzer target: the fetch scope. Besides not crashing, a URL the scope accepts must, in its
// normalised form (what the HTTP client contacts), be accepted again unchanged, and its host
// must be one the patterns name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/web/scope.hpp"

using namespace torvex::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sites sites{site_from_url("https://torvex.example"), site_from_url("https://bralen.example")};
  static const auto scope = fetch_scope(sites);
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  auto allowed = check_scope(scope, url);
  if (!allowed) {
    if (allowed.error() != "url not allowed on the configured scope: " + std::string(url)) std::abort();
    return 0;
  }
  const auto normalised = allowed->serialize();
  auto again = check_scope(scope, normalised);
  if (!again || again->serialize() != normalised) std::abort();
  const auto& host = allowed->host;
  const bool known = host == "localhost" || host == "127.0.0.1" || host == "torvex.example" ||
                     host == "bralen.example" || host.ends_with(".torvex.example") || host.ends_with(".bralen.example");
  if (!known || allowed->has_credentials) std::abort();
  return 0;
}
