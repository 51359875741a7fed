/*
 * Small helpers without shared state, which format times, make random and repeatable hex strings,
 * and check input. The input checks return either the value or an error, so bad client data
 * becomes a 400 reply without an exception. Several build on the same conventions: a JSON null
 * counts as absent, and a wrong type is refused even where the field is optional.
 */
#include "util.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

namespace devserver {

// Formats in UTC with milliseconds: 1500 ms after the Unix epoch gives 1970-01-01T00:00:01.500Z.
// The fixed width matters, because Store::add_log sorts these strings as text.
std::string iso_time(TimePoint t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string random_hex(std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::random_device fallback;
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned char b = 0;
    // A failed read leaves the stream in its failed state, so the remaining bytes come from the
    // fallback too.
    if (!urandom.read(reinterpret_cast<char*>(&b), 1)) b = static_cast<unsigned char>(fallback());
    // High half first: byte 0xa7 becomes "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Padding the shorter input with zeros would make "ab" equal to "ab" plus a zero byte, so a
  // length difference is noted from the start. Bits in diff are only ever added, and the loop runs
  // to the longer length without stopping at a mismatch.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string fake_sha(std::string_view seed) {
  // FNV-1a, stretched to 40 hex digits: stable, and looks like a commit hash.
  std::uint64_t h = 1469598103934665603ull;
  std::string out;
  while (out.size() < 40) {
    for (char c : seed) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    // Mixing in the length so far (0, 16, 32) makes each round differ; three rounds give 48
    // digits, cut to 40.
    h ^= out.size();
    h *= 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    out += buf;
  }
  return out.substr(0, 40);
}

Result<json> parse_object(const std::string& body, bool empty_allowed) {
  if (body.empty()) {
    if (empty_allowed) return json::object();
    return fail(400, "Request body is required");
  }
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return fail(400, "Request body is not valid JSON");
  if (!value.is_object()) return fail(400, "Request body must be a JSON object");
  return value;
}

Result<std::string> require_text(const json& obj, const char* field, bool non_empty) {
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return fail(400, std::string("Missing field: ") + field);
  if (!it->is_string()) return fail(400, std::string("Field ") + field + " must be a string");
  std::string value = it->get<std::string>();
  if (non_empty && value.empty()) return fail(400, std::string("Field ") + field + " must not be empty");
  return value;
}

// Only an absent or null field gives the fallback; an empty string is returned as it is.
Result<std::string> optional_text(const json& obj, const char* field, std::string fallback) {
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_string()) return fail(400, std::string("Field ") + field + " must be a string");
  return it->get<std::string>();
}

Result<bool> optional_bool(const json& obj, const char* field, bool fallback) {
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return fail(400, std::string("Field ") + field + " must be a boolean");
  return it->get<bool>();
}

std::expected<long long, std::string> parse_int(std::string_view text, long long lo, long long hi) {
  // At most 18 digits, leading zeros included, so the sum below stays under 10^18 and cannot
  // overflow a long long.
  if (text.empty() || text.size() > 18) return std::unexpected("not a whole number");
  long long value = 0;
  for (char c : text) {
    // Signs and spaces are refused as well, so negative numbers never parse.
    if (c < '0' || c > '9') return std::unexpected("not a whole number");
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi)
    return std::unexpected("must be between " + std::to_string(lo) + " and " + std::to_string(hi));
  return value;
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// untouched.
std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace devserver
