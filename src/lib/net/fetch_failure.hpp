#pragma once
// Sentences for a native fetch that got no usable reply. The transport (libcurl, OpenSSL) has its own
// texts ("Socket I/O timed out", "Connection terminated unexpectedly"); the page shows ours, which
// say what failed and where, so a user can act on them. The platform sorts its error into one of
// these kinds; everything else about the wording lives here.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace torvex::net {

// One time limit for a whole request, from sending to the last byte of the body.
inline constexpr std::chrono::seconds kFetchTimeLimit{30};

// The most a reply's body may hold once decoded (compressed replies count as they unpack); the
// body is read in bounded pieces and a longer one is given up.
inline constexpr std::size_t kMaxReplyBody = std::size_t{32} << 20;

enum class FetchFailure {
  refused,         // nothing listens at the address
  unreachable,     // no route to the host or its network
  name_not_found,  // the host name does not resolve
  secure_channel,  // the TLS handshake failed for another reason than the certificate
  // The server's certificate was refused (nothing was sent past it):
  certificate_untrusted,      // issued by an authority this computer does not trust
  certificate_self_signed,    // signed by itself, so nobody vouches for it
  certificate_expired,        // past its end date (or the computer's clock is ahead)
  certificate_not_yet_valid,  // before its start date (or the computer's clock is behind)
  certificate_wrong_host,     // made out for another host name
  dropped,         // the connection closed before the reply's status line
  body_cut,        // the reply started, then the connection broke before its end
  timed_out,       // no complete reply within the time limit (ours or the transport's)
  bad_reply,       // what came back is not HTTP
  redirect_loop,   // redirected too many times
  redirect_local,  // a server elsewhere redirected the request to this computer
  too_large,       // the body grew past kMaxReplyBody
  other,           // anything else that left no reply
};

// "host" or "host:port" of a request URL, as the sentence names it; empty when the URL does not
// parse as http(s).
std::string request_place(std::string_view url);

// The sentence for a failure of a request to `url`. `server` names the service the page was
// talking to ("the Torvex server", "Bralen"); empty means an unnamed server, which the sentence
// then names by its place. Every result ends in a full stop; a refused certificate gets a second
// sentence that says what the user can do about it.
std::string fetch_failure_text(FetchFailure failure, std::string_view url, std::string_view server);

// The same for a request to `url` that failed at `failed_url`, where redirects took it (empty or
// equal to `url` when there were none). The sentence names the server that failed: its place is
// `failed_url`'s, and the page's name for `url`'s server is kept only while the redirects stayed
// on that server's origin (scheme, host and port).
std::string fetch_failure_text(FetchFailure failure, std::string_view url, std::string_view failed_url,
                               std::string_view server);

// Whether `failure` is one of the certificate_* kinds.
bool is_certificate_failure(FetchFailure failure);

// Whether `server` can be used as a name in those sentences: short printable text.
bool is_server_name(std::string_view server);

}  // namespace torvex::net
