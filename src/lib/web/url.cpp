/*
 * Turns URL text into one normal form, so that different spellings of the same address compare
 * equal. The parser cleans the input, splits off the scheme and authority, normalises host and
 * port, and then rebuilds the path and query from where the authority ended. Hosts that look
 * numeric take a detour through the IPv4 helpers. A failure at any step gives nullopt, with no
 * partly filled result.
 */
#include "lib/web/url.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace torvex::web {
namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. Decoding is a single pass, so
    // "%2541" gives "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x-hex or 0-octal, as the URL standard allows.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // A bare "0x" counts as zero. A lone "0" never gets here empty, since both prefixes need two
  // characters.
  if (part.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    n = n * radix + d;
    // The cap lies far above any valid address but keeps the next multiplication within 64 bits,
    // however long the part is.
    if (n > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return n;
}

// The dot-separated labels of a host, empty ones included ("a..b." gives "a", "", "b", "").
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running one step past the end closes the last label, so the result has at least one entry and
  // callers may use back() directly.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

// Returns the dotted form, or nullopt for a host that ends in a number but is no valid IPv4
// address (such a URL fails to parse).
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t addr = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// Applied after percent-decoding, so an escaped delimiter such as "%2F" cannot end up inside a
// host.
bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F || c >= 0x80) return true;  // non-ASCII hosts are not supported here
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

void append_encoded(std::string& out, unsigned char c, bool in_query) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // "%" is not in the set, so escapes already in the input are kept and not encoded twice.
  const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '#' ||
                      (!in_query && (c == '?' || c == '`' || c == '{' || c == '}')) || (in_query && c == '\'');
  if (encode) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string HttpUrl::serialize() const {
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  out += path_and_query;
  return out;
}

std::optional<HttpUrl> parse_http_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are stripped; tabs and newlines anywhere are removed.
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  std::string s;
  s.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  }

  // The first colon must end a scheme; relative references are not resolved against anything.
  const auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme.push_back(lower(s[i]));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // Special schemes ignore any run of slashes and backslashes before the authority.
  std::size_t pos = colon + 1;
  while (pos < s.size() && (s[pos] == '/' || s[pos] == '\\')) ++pos;
  std::size_t end = pos;
  while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
  // This view and those cut from it point into s, which must stay unchanged while they are in use.
  std::string_view authority(s.data() + pos, end - pos);

  HttpUrl url;
  url.scheme = scheme;
  // The last "@" divides user info from host, so in "a@b@host" the host is "host". An empty user
  // info, as in "@host", does not count as credentials.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_credentials = at > 0;
    authority.remove_prefix(at + 1);
  }
  std::string_view host_port = authority;
  std::string_view port;
  // Brackets are handled first because an IPv6 address contains colons, which the port split below
  // would cut at.
  if (!host_port.empty() && host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    host_port = host_port.substr(0, close + 1);
    std::string h;
    for (char c : host_port) {
      if (!(hex_value(c) >= 0 || c == ':' || c == '.' || c == '[' || c == ']')) return std::nullopt;
      h.push_back(lower(c));
    }
    url.host = h;  // not canonicalised: IPv6 hosts never match the scope's patterns
  } else {
    // With several colons only the last starts the port; the others stay in the host and are
    // rejected there.
    if (const auto c = host_port.rfind(':'); c != std::string_view::npos) {
      port = host_port.substr(c + 1);
      host_port = host_port.substr(0, c);
    }
    if (host_port.empty()) return std::nullopt;
    std::string host = percent_decode(host_port);
    for (auto& c : host) {
      if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
      c = lower(c);
    }
    if (ends_in_number(host)) {
      auto v4 = parse_ipv4(host);
      if (!v4) return std::nullopt;
      host = *v4;
    }
    url.host = host;
  }
  if (!port.empty()) {
    // Leading zeros do not count towards the length: "0000080" is port 80, while six significant
    // digits are out of range.
    if (port.size() > 5 && port.find_first_not_of('0') != std::string_view::npos &&
        port.size() - port.find_first_not_of('0') > 5) {
      return std::nullopt;
    }
    std::uint32_t n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      if (n > 65535) return std::nullopt;
    }
    const bool is_default = (scheme == "http" && n == 80) || (scheme == "https" && n == 443);
    url.port = is_default ? "" : std::to_string(n);
  }

  // Path and query: backslashes count as slashes in the path; the fragment is dropped.
  std::string path = "/";
  std::size_t i = end;
  bool in_query = false;
  if (i < s.size() && (s[i] == '/' || s[i] == '\\')) {
    path.clear();
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '#') break;
    // Only the first "?" starts the query; later ones, and backslashes after it, are kept as data.
    if (!in_query && c == '?') {
      if (path.empty()) path = "/";
      in_query = true;
      path.push_back('?');
      continue;
    }
    if (!in_query && c == '\\') c = '/';
    append_encoded(path, static_cast<unsigned char>(c), in_query);
  }
  if (path.empty()) path = "/";
  url.path_and_query = path;
  return url;
}

}  // namespace torvex::web
