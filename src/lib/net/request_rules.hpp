#pragma once
// What the page may put into a native fetch: the method and the header lines it could also send
// with the web view's own fetch. Names that belong to the connection or to the host (Host,
// Content-Length, Transfer-Encoding, Cookie, Origin, Sec-*, …) and the methods that turn a
// request into something else (CONNECT, TRACE, TRACK) are refused, as the web's fetch refuses
// them, so a page cannot reshape the request the HTTP client frames and sends.

#include <string_view>

#include "lib/util/result.hpp"

namespace torvex::net {

// A method the web's fetch refuses, in any case: CONNECT, TRACE, TRACK.
bool is_forbidden_method(std::string_view method);

// A header name the web's fetch refuses, in any case: the fixed list (Accept-Charset, Host,
// Content-Length, Cookie, …) and every name starting with "Proxy-" or "Sec-".
bool is_forbidden_header_name(std::string_view name);

// The method as the page gave it: a token, and not a forbidden one. The error names it.
Result<void> check_request_method(std::string_view method);

// One header line: a token name, a value without CR, LF or NUL, a name that is not forbidden,
// and no method-override header (X-HTTP-Method, X-HTTP-Method-Override, X-Method-Override)
// whose value lists a forbidden method. The error names the header.
Result<void> check_request_header(std::string_view name, std::string_view value);

}  // namespace torvex::net
