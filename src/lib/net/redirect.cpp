/*
 * Sorts a redirect by comparing the parsed origins of its two URLs, and tells which headers count
 * as credentials. Classification tests for the same origin first and only then asks whether the
 * target host is this computer. Nothing is looked up in DNS: a host counts as local by its text
 * alone.
 */
#include "lib/net/redirect.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "lib/web/url.hpp"

namespace torvex::net {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool is_local_host(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);  // "localhost." is the same name, fully qualified
  if (host == "localhost" || ends_with(host, ".localhost")) return true;
  if (host == "0.0.0.0") return true;
  // The parser writes IPv4 addresses in dotted decimal; IPv6 ones stay as written, in brackets.
  if (host.starts_with("127.")) {
    // Digits and dots only, so a DNS name such as "127.example.com" is not taken for a loopback
    // address.
    return std::ranges::all_of(host, [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    // inet_pton needs a terminated string without the brackets, hence the copy. Text it cannot
    // read is not local.
    if (inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &address) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
  }
  return false;
}

RedirectHop classify_redirect(std::string_view from, std::string_view to) {
  const auto a = web::parse_http_url(from);
  const auto b = web::parse_http_url(to);
  if (!a || !b) return RedirectHop::other_origin;
  if (a->scheme == b->scheme && a->host == b->host && a->port == b->port) return RedirectHop::same_origin;
  // Refused only when coming from elsewhere: a hop between two ports of this computer is
  // other_origin.
  if (is_local_host(b->host) && !is_local_host(a->host)) return RedirectHop::to_this_computer;
  return RedirectHop::other_origin;
}

bool is_credential_header(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kNames{"authorization", "x-api-key", "x-app-id"};
  return std::ranges::any_of(kNames, [&](std::string_view n) { return equal_ignoring_case(n, name); });
}

}  // namespace torvex::net
