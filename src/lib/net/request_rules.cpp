/*
 * Checks a method or header from the page and returns either success or an error sentence that
 * quotes the offending text. Syntax is tested before the forbidden lists, so malformed input gets
 * the "not valid" message. Method-override headers are a special case: their value is split into
 * methods, which go through the same test as the request's own method. The checks only read their
 * input and never correct it.
 */
#include "lib/net/request_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

namespace torvex::net {
namespace {

// Texts of different length are never equal. Bytes are compared as unsigned char because
// std::tolower is undefined for negative values.
bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool starts_with_letters(std::string_view text, std::string_view prefix) {
  // The size test keeps a short name from being compared as if it were complete: "Sec" does not
  // match "Sec-".
  return text.size() >= prefix.size() && same_letters(text.substr(0, prefix.size()), prefix);
}

// An HTTP token: at least one character, each a letter, digit or one of the listed marks. Spaces,
// colons and line breaks fail, so a name cannot run on into its value or another line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::ranges::all_of(s, [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it. An empty value passes.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Text from the page, quoted so that control characters and the like show as escapes.
std::string quoted(std::string_view text) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
  // while the error text is being built. The result includes its own double quotes.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Compared without regard to case. The size must match the list: a larger one would leave empty
// entries at the end, a smaller one does not compile.
constexpr std::array<std::string_view, 21> kForbiddenNames = {"Accept-Charset",
                                                              "Accept-Encoding",
                                                              "Access-Control-Request-Headers",
                                                              "Access-Control-Request-Method",
                                                              "Connection",
                                                              "Content-Length",
                                                              "Cookie",
                                                              "Cookie2",
                                                              "Date",
                                                              "DNT",
                                                              "Expect",
                                                              "Host",
                                                              "Keep-Alive",
                                                              "Origin",
                                                              "Referer",
                                                              "Set-Cookie",
                                                              "TE",
                                                              "Trailer",
                                                              "Transfer-Encoding",
                                                              "Upgrade",
                                                              "Via"};

// These headers are not forbidden as such: they pass unless their value names a forbidden method.
constexpr std::array<std::string_view, 3> kMethodOverrides = {"X-HTTP-Method", "X-HTTP-Method-Override",
                                                              "X-Method-Override"};

// The forbidden method a method-override value names, if any: the value is a comma-separated
// list, each item trimmed of spaces and tabs.
std::string_view overridden_forbidden_method(std::string_view value) {
  // For "GET, trace", the first pass tests "GET" and cuts the value to " trace"; the second trims
  // it to "trace" and returns that. The result is a view into the caller's value, so it must not
  // outlive it.
  while (true) {
    const auto comma = value.find(',');
    // Without a comma, find returns npos and substr takes all that is left, so the last item needs
    // no separate handling.
    auto item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Empty items, as in "GET,,PUT", match no method and are passed over.
    if (is_forbidden_method(item)) return item;
    if (comma == std::string_view::npos) return {};
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool is_forbidden_method(std::string_view method) {
  return same_letters(method, "CONNECT") || same_letters(method, "TRACE") || same_letters(method, "TRACK");
}

bool is_forbidden_header_name(std::string_view name) {
  return starts_with_letters(name, "Proxy-") || starts_with_letters(name, "Sec-") ||
         std::ranges::any_of(kForbiddenNames, [&](std::string_view f) { return same_letters(name, f); });
}

Result<void> check_request_method(std::string_view method) {
  // Also catches the empty method, since a token needs at least one character.
  if (!is_token(method)) return unexpected("The request method " + quoted(method) + " is not valid.");
  if (is_forbidden_method(method)) return unexpected("The request method " + quoted(method) + " is not allowed.");
  return {};
}

Result<void> check_request_header(std::string_view name, std::string_view value) {
  // Both parts are checked before anything is looked up, and the error shows both because either
  // may be at fault.
  if (!is_token(name) || !is_header_value(value)) {
    return unexpected("The request header " + quoted(name) + " with the value " + quoted(value) +
                      " is not a valid name and value.");
  }
  if (is_forbidden_header_name(name)) {
    return unexpected("The request header " + quoted(name) + " may not be set by the page.");
  }
  if (std::ranges::any_of(kMethodOverrides, [&](std::string_view o) { return same_letters(name, o); })) {
    // An empty result means no listed method is forbidden, so the header goes through.
    if (auto method = overridden_forbidden_method(value); !method.empty()) {
      return unexpected("The request header " + quoted(name) + " is not allowed with the method " + quoted(method) +
                        ".");
    }
  }
  return {};
}

}  // namespace torvex::net
