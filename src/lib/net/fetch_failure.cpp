/*
 * Builds the sentence a user sees when a fetch fails, from a failure kind, the request URL and an
 * optional server name. The four-argument overload decides which URL and name to blame after
 * redirects, then hands over to the three-argument one, which words the sentence. That one takes
 * the host and port from the URL and uses the name only if it passes the name check. The functions
 * keep no state, so they can be called in any order.
 */
#include "lib/net/fetch_failure.hpp"

#include <cctype>

#include "lib/web/url.hpp"

namespace torvex::net {
namespace {

// Counted in bytes, not characters: 64 bytes pass and 65 do not.
constexpr std::size_t kMaxServerName = 64;

std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string request_place(std::string_view url) {
  auto parsed = web::parse_http_url(url);
  if (!parsed) return {};
  // An empty port leaves out the colon too, so the sentence never shows "host:".
  return parsed->port.empty() ? parsed->host : parsed->host + ":" + parsed->port;
}

bool is_server_name(std::string_view server) {
  if (server.empty() || server.size() > kMaxServerName) return false;
  // Reading bytes as unsigned lets UTF-8 names through: as signed char, bytes from 0x80 up would
  // be negative and fail the test against 0x20.
  for (unsigned char c : server) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string fetch_failure_text(FetchFailure failure, std::string_view url, std::string_view server) {
  const std::string place = request_place(url);
  // A name that is empty, too long or holds control characters is treated as no name at all, so it
  // never reaches the sentence.
  const bool named = is_server_name(server);
  // "the Torvex server at 127.0.0.1:8787", or "the server at 127.0.0.1:8787" when unnamed.
  const std::string who = std::string(named ? server : "the server");
  // When the URL does not parse there is no place, and the sentence names the server alone instead
  // of ending in a bare " at ".
  const std::string where = place.empty() ? who : who + " at " + place;
  switch (failure) {
    case FetchFailure::refused: return "Could not connect to " + where + " (connection refused).";
    case FetchFailure::unreachable: return "Could not connect to " + where + " (the network is unreachable).";
    case FetchFailure::name_not_found: return "Could not connect to " + where + " (the address could not be found).";
    case FetchFailure::secure_channel:
      return "Could not connect to " + where + " (the secure connection could not be set up).";
    case FetchFailure::certificate_untrusted:
      return "Could not connect securely to " + where +
             ": its certificate was issued by an authority this computer does not trust. If your network "
             "inspects secure traffic (a company proxy or security software), ask its administrator to set up "
             "this computer for it, or try another network.";
    case FetchFailure::certificate_self_signed:
      return "Could not connect securely to " + where +
             ": it presented a self-signed certificate, which nobody vouches for. If your network inspects "
             "secure traffic (a company proxy or security software), ask its administrator to set up this "
             "computer for it, or try another network.";
    case FetchFailure::certificate_expired:
      return "Could not connect securely to " + where +
             ": its certificate has expired. Check that this computer's date and time are right; if they are, "
             "the server's certificate needs renewing, so try again later.";
    case FetchFailure::certificate_not_yet_valid:
      return "Could not connect securely to " + where +
             ": its certificate is not valid yet. Check that this computer's date and time are right.";
    case FetchFailure::certificate_wrong_host:
      return "Could not connect securely to " + where +
             ": its certificate was made out for another name. Something on your network may be intercepting "
             "secure traffic; try another network, or ask its administrator.";
    case FetchFailure::dropped: return capitalised(where) + " closed the connection without answering.";
    case FetchFailure::body_cut: return "The connection to " + where + " broke off while its reply was being read.";
    // A named server stands without its place here, as in "Bralen took too long to answer."; an
    // unnamed one keeps it, since nothing else would identify it.
    case FetchFailure::timed_out: return capitalised(named ? who : where) + " took too long to answer.";
    case FetchFailure::bad_reply: return capitalised(where) + " sent a reply that could not be read.";
    case FetchFailure::redirect_loop: return capitalised(where) + " redirected the request too many times.";
    case FetchFailure::redirect_local:
      return capitalised(where) + " redirected the request to this computer, which the app does not follow.";
    case FetchFailure::too_large:
      // The shift turns bytes back into MiB: 32 << 20 is 33554432, and shifting right by 20 gives
      // 32. A limit that is not a whole number of MiB would be shown rounded down.
      return capitalised(named ? who : where) + " sent a reply larger than " + std::to_string(kMaxReplyBody >> 20) +
             " MiB.";
    // Leaves the switch for the general sentence below. With no default label, a compiler that
    // checks enum switches can warn when a new kind has no sentence.
    case FetchFailure::other: break;
  }
  return "Could not reach " + where + ".";
}

// A new certificate kind has to be listed here as well, or the default reports it as an ordinary
// failure.
bool is_certificate_failure(FetchFailure failure) {
  switch (failure) {
    case FetchFailure::certificate_untrusted:
    case FetchFailure::certificate_self_signed:
    case FetchFailure::certificate_expired:
    case FetchFailure::certificate_not_yet_valid:
    case FetchFailure::certificate_wrong_host: return true;
    default: return false;
  }
}

std::string fetch_failure_text(FetchFailure failure, std::string_view url, std::string_view failed_url,
                               std::string_view server) {
  if (failed_url.empty() || failed_url == url) return fetch_failure_text(failure, url, server);
  const auto failed = web::parse_http_url(failed_url);
  // A failed URL that does not parse has no place to show, so the sentence falls back to the
  // original request and its name.
  if (!failed) return fetch_failure_text(failure, url, server);
  const auto first = web::parse_http_url(url);
  // If the original URL does not parse, this is false and the name is dropped.
  const bool same_server =
      first && first->scheme == failed->scheme && first->host == failed->host && first->port == failed->port;
  // The name describes the first server only. A redirect from port 8787 to port 8788 on one host
  // already counts as another server, so the sentence says "the server at" with the new place.
  return fetch_failure_text(failure, failed_url, same_server ? server : std::string_view());
}

}  // namespace torvex::net
