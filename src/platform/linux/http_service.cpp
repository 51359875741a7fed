// Service 7: the native HTTP fetch, carried out by the host with libcurl on the main loop.
//
// One call is one request: `fetch` takes the method, URL, headers and body of the page's Request
// and answers with the whole reply (status, status text, final URL, headers, body as base64) or
// with the sentence of a failure. The page numbers its requests itself (`rid`), so that
// `fetch_cancel` can name one that has not been answered yet.
//
// Connections are kept and shared by every request to a server (HTTP/1.1 keep-alive, HTTP/2
// where the server offers it; up to six connections a server, as a browser opens). A kept
// connection that the server has closed is noticed before use, or the request is sent again on a
// new one when the connection died before any byte of the reply: curl does so for HTTP/1.1, and we
// do it once more for a GET or HEAD that curl gave up on (an HTTP/2 connection cut with the
// request in it). A POST or PATCH always takes a connection that no request has used before, so
// the server never sees it twice.
//
// Checks: the URL must lie in the fetch scope (also after each redirect), the method and headers
// must be ones the web's own fetch would send (lib/net/request_rules), the whole request must be
// answered within net::kFetchTimeLimit, and the body may not grow past net::kMaxReplyBody.
// Redirects are followed by us, hop by hop (lib/net/redirect): never from another host to this
// computer, and without the user's credentials to another origin. A certificate that does not
// hold ends the request before anything is sent, with a sentence that says why. Requests end with
// the page that made them.
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "lib/net/fetch_failure.hpp"
#include "lib/net/redirect.hpp"
#include "lib/net/request_rules.hpp"
#include "lib/web/scope.hpp"
#include "platform/linux/curl_loop.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/services.hpp"

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;
using bridge::Required;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxBodyBase64 = 48u << 20;
constexpr std::size_t kMaxOpenRequests = 256;
constexpr long kConnectionsPerServer = 6;
constexpr int kMaxRedirects = 20;
constexpr const char* kCancelled = "Request cancelled";
constexpr const char* kScopeRefusal = "url not allowed on the configured scope: ";

struct CurlCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Request {
  std::uint32_t rid = 0;
  std::uint64_t generation = 0;
  std::unique_ptr<CURL, CurlCleanup> easy{curl_easy_init()};
  Reply reply;
  Clock::time_point deadline;
  std::string server;
  std::string first_url;

  // What goes out on the current hop; a redirect changes these.
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_body = false;
  std::unique_ptr<curl_slist, SlistFree> header_lines;
  int hops = 0;
  bool resent = false;  // this hop goes again, on a new connection, after a kept one failed it

  // What came back on the current hop.
  long status = 0;
  std::string status_text;
  Json reply_headers = Json::array();
  std::string reply_body;
  bool head_ended = false;  // a final (non-1xx) head arrived in full
  bool too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};

  void forget_reply() {
    status = 0;
    status_text.clear();
    reply_headers = Json::array();
    reply_body.clear();
    reply_body.shrink_to_fit();
    head_ended = false;
    error_text[0] = '\0';
  }
};

std::string base64(const std::string& bytes) {
  std::string out((bytes.size() / 3 + 1) * 4 + 4, '\0');
  gint state = 0;
  gint save = 0;
  const auto* data = reinterpret_cast<const guchar*>(bytes.data());
  gsize length = g_base64_encode_step(data, bytes.size(), FALSE, out.data(), &state, &save);
  length += g_base64_encode_close(FALSE, out.data() + length, &state, &save);
  out.resize(length);
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The certificate check that failed, from OpenSSL's verdict on the chain. curl checks the host
// name itself once the chain holds, and marks a name that does not match as "unspecified".
net::FetchFailure certificate_failure(long verdict) {
  using net::FetchFailure;
  switch (verdict) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return FetchFailure::certificate_wrong_host;
    case X509_V_ERR_CERT_HAS_EXPIRED: return FetchFailure::certificate_expired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return FetchFailure::certificate_not_yet_valid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return FetchFailure::certificate_self_signed;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return FetchFailure::certificate_untrusted;
    default: return FetchFailure::secure_channel;
  }
}

// Sorts a transfer that ended with `result` into the kinds the page's sentences know.
net::FetchFailure failure_kind(const Request& request, CURLcode result) {
  using net::FetchFailure;
  const auto lost = request.head_ended ? FetchFailure::body_cut : FetchFailure::dropped;
  CURL* easy = request.easy.get();
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST: return FetchFailure::name_not_found;
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
      if (os_error == ENETUNREACH || os_error == EHOSTUNREACH) return FetchFailure::unreachable;
      if (os_error == ETIMEDOUT) return FetchFailure::timed_out;
      return FetchFailure::refused;
    }
    case CURLE_OPERATION_TIMEDOUT: return FetchFailure::timed_out;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verdict = X509_V_OK;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verdict);
      return certificate_failure(verdict);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return FetchFailure::secure_channel;
    case CURLE_WRITE_ERROR: return request.too_large ? FetchFailure::too_large : FetchFailure::other;
    case CURLE_GOT_NOTHING: return FetchFailure::dropped;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return lost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL: return FetchFailure::bad_reply;
    default: return request.head_ended ? FetchFailure::body_cut : FetchFailure::other;
  }
}

class HttpService {
 public:
  HttpService()
      : curl_([this](CURL* easy, CURLcode result) { on_done(easy, result); }),
        scope_(web::fetch_scope(web::build_sites())) {
    curl_multi_setopt(curl_.multi(), CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerServer);
  }

  static HttpService* instance() {
    static auto* service = [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      return new HttpService();  // lives as long as the process
    }();
    return service;
  }

  void set_app(HostApp& app) { app_ = &app; }

  void fetch(const Call& call, const Reply& reply) {
    const auto& url = call.args["url"].get_ref<const std::string&>();
    auto target = web::check_scope(scope_, url);
    if (!target) return reply(fail(target.error()));
    const auto& method = call.args["method"].get_ref<const std::string&>();
    if (auto allowed = net::check_request_method(method); !allowed) return reply(fail(allowed.error()));

    auto request = std::make_unique<Request>();
    if (!request->easy) return reply(fail("The request could not be prepared; try again."));
    request->rid = call.args["rid"].get<std::uint32_t>();
    request->generation = call.generation;
    request->method = method;
    request->url = request->first_url = target->serialize();
    if (auto server = call.args.find("server"); server != call.args.end() && server->is_string()) {
      request->server = server->get<std::string>();
    }
    if (auto list = call.args.find("headers"); list != call.args.end() && list->is_array()) {
      for (const auto& pair : *list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
          return reply(fail("The request header " + pair.dump(-1, ' ', true, Json::error_handler_t::replace) +
                            " is not a valid name and value."));
        }
        const auto& name = pair[0].get_ref<const std::string&>();
        const auto& value = pair[1].get_ref<const std::string&>();
        if (auto allowed = net::check_request_header(name, value); !allowed) return reply(fail(allowed.error()));
        request->headers.emplace_back(name, value);
      }
    }
    if (auto body = call.args.find("body"); body != call.args.end() && body->is_string()) {
      gsize size = 0;
      std::unique_ptr<guchar, GFree> bytes(g_base64_decode(body->get_ref<const std::string&>().c_str(), &size));
      request->body.assign(reinterpret_cast<const char*>(bytes.get()), size);
      request->has_body = true;
    }

    watch_page();
    forget_other_pages(call.generation);
    if (requests_.size() >= kMaxOpenRequests) {
      return reply(fail("Too many requests are open at once; finish or cancel some and try again."));
    }
    if (find(call.generation, request->rid)) return reply(fail("A request with this number is already open."));
    request->reply = reply;
    request->deadline = Clock::now() + net::kFetchTimeLimit;
    auto* easy = request->easy.get();
    requests_[easy] = std::move(request);
    start_hop(*requests_[easy]);
  }

  void cancel(const Call& call, const Reply& reply) {
    if (auto* request = find(call.generation, call.args["rid"].get<std::uint32_t>())) {
      end(*request, fail(kCancelled));
    }
    reply(Json(nullptr));
  }

 private:
  Request* find(std::uint64_t generation, std::uint32_t rid) {
    for (auto& [easy, request] : requests_) {
      if (request->generation == generation && request->rid == rid) return request.get();
    }
    return nullptr;
  }

  // Sends the request as it now stands: the first hop, or the next after a redirect.
  void start_hop(Request& request) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
    if (left.count() <= 0) return end(request, failure(request, net::FetchFailure::timed_out));
    request.forget_reply();
    CURL* easy = request.easy.get();
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every coding curl can undo, undone
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);           // a second stream on an HTTP/2 connection
    // The system's authorities come from its bundle alone, not also from the folder of single
    // certificates beside it: then curl keeps the bundle it has read for every later TLS
    // connection, instead of reading all of it again in each handshake (tens of milliseconds).
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request.error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);

    const auto& method = request.method;
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (request.has_body || method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // A request the server must not see twice never goes out on a connection that was kept: curl
    // sends a request again by itself when a kept connection dies before the reply starts.
    if (method == "POST" || method == "PATCH" || request.resent) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);

    // The page's headers as they are; curl's own Expect and form Content-Type stay out.
    curl_slist* lines = nullptr;
    bool has_type = false;
    for (const auto& [name, value] : request.headers) {
      has_type = has_type || g_ascii_strcasecmp(name.c_str(), "content-type") == 0;
      // "Name;" is curl's way of sending a header with an empty value.
      const auto line = value.empty() ? name + ";" : name + ": " + value;
      lines = curl_slist_append(lines, line.c_str());
    }
    lines = curl_slist_append(lines, "Expect:");
    if (!has_type) lines = curl_slist_append(lines, "Content-Type:");
    request.header_lines.reset(lines);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
    curl_.add(easy);
  }

  static std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
    auto& request = *static_cast<Request*>(user);
    std::string_view line(data, size);
    if (line.starts_with("HTTP/")) {
      // A status line begins a head: an interim one (100 Continue) is followed by the real one.
      request.reply_headers = Json::array();
      request.head_ended = false;
      const auto code = line.find(' ');
      const auto reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
      request.status_text = reason == std::string_view::npos ? "" : std::string(trimmed(line.substr(reason + 1)));
      request.status = code == std::string_view::npos ? 0 : std::atol(std::string(line.substr(code + 1, 3)).c_str());
    } else if (trimmed(line).empty()) {
      request.head_ended = request.status >= 200;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      request.reply_headers.push_back(
          Json::array({std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))}));
    }
    return size;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& request = *static_cast<Request*>(user);
    if (request.reply_body.size() + size > net::kMaxReplyBody) {
      request.too_large = true;
      return 0;  // curl ends the transfer with a write error
    }
    request.reply_body.append(data, size);
    return size;
  }

  void on_done(CURL* easy, CURLcode result) {
    auto it = requests_.find(easy);
    if (it == requests_.end()) return;
    auto& request = *it->second;
    curl_.remove(easy);
    if (result != CURLE_OK) {
      if (*request.error_text) g_debug("fetch %s failed: %s", request.url.c_str(), request.error_text);
      const auto kind = failure_kind(request, result);
      if (may_send_again(request, kind)) {
        request.resent = true;
        return start_hop(request);
      }
      return end(request, failure(request, kind));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location) return follow(request, status, location);
    Json answer{{"status", status},
                {"statusText", request.status_text},
                {"url", request.url},
                {"headers", std::move(request.reply_headers)},
                {"body", base64(request.reply_body)}};
    request.reply_body.clear();
    request.reply_body.shrink_to_fit();
    end(request, std::move(answer));
  }

  // A GET or HEAD that a kept connection failed before any of its reply came goes once more, on a
  // new connection, as a browser does. The server may have read it and closed the connection (an
  // HTTP/2 connection cut with streams open, which curl does not resend), but such a request
  // changes nothing there. Other methods are never sent twice; nor is a request that failed on a
  // connection of its own, since a new one would meet the same server.
  static bool may_send_again(const Request& request, net::FetchFailure kind) {
    if (request.resent || kind != net::FetchFailure::dropped || request.status != 0) return false;
    if (request.method != "GET" && request.method != "HEAD") return false;
    long connects = 0;
    curl_easy_getinfo(request.easy.get(), CURLINFO_NUM_CONNECTS, &connects);
    return connects == 0;
  }

  // The next hop of a redirect from the current URL to `location` (absolute, as curl resolved it).
  void follow(Request& request, long status, std::string location) {
    if (++request.hops > kMaxRedirects) return end(request, failure(request, net::FetchFailure::redirect_loop));
    auto target = web::check_scope(scope_, location);
    if (!target) return end(request, fail(kScopeRefusal + location));
    const auto next = target->serialize();
    switch (net::classify_redirect(request.url, next)) {
      case net::RedirectHop::to_this_computer:
        return end(request, failure(request, net::FetchFailure::redirect_local));
      case net::RedirectHop::other_origin:
        std::erase_if(request.headers, [](const auto& header) { return net::is_credential_header(header.first); });
        break;
      case net::RedirectHop::same_origin: break;
    }
    // As a browser does: 303 turns every method but HEAD into a GET, 301 and 302 turn a POST into
    // one; the body and the headers that describe it stay behind then.
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      request.has_body = false;
      std::erase_if(request.headers, [](const auto& header) {
        for (const char* name : {"content-type", "content-encoding", "content-language", "content-location"}) {
          if (g_ascii_strcasecmp(header.first.c_str(), name) == 0) return true;
        }
        return false;
      });
    }
    request.url = next;
    request.resent = false;
    start_hop(request);
  }

  static Json failure(const Request& request, net::FetchFailure kind) {
    return Json{{"failed", net::fetch_failure_text(kind, request.first_url, request.url, request.server)},
                {"certificate", net::is_certificate_failure(kind)}};
  }

  // Ends the request: it leaves curl and is forgotten, and the page gets `result`.
  void end(Request& request, Result<Json> result) {
    auto it = requests_.find(request.easy.get());
    if (it == requests_.end()) return;
    auto owned = std::move(it->second);
    requests_.erase(it);
    curl_.remove(owned->easy.get());
    owned->reply(std::move(result));
  }

  // Requests of pages that have been navigated away from are cancelled and forgotten.
  void forget_other_pages(std::uint64_t generation) {
    std::vector<Request*> old;
    for (auto& [easy, request] : requests_) {
      if (request->generation != generation) old.push_back(request.get());
    }
    for (auto* request : old) end(*request, fail(kCancelled));
  }

  // The page goes when the view commits another document: its requests go with it then rather
  // than at the next page's first request. (Calls of the next page come after the commit, so every
  // request open at that moment is the old page's.)
  void watch_page() {
    auto* view = app_ ? app_->web_view() : nullptr;
    if (!view || view == watched_view_) return;
    watched_view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&watched_view_));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<HttpService*>(data);
    std::vector<Request*> open;
    for (auto& [easy, request] : self->requests_) open.push_back(request.get());
    for (auto* request : open) self->end(*request, fail(kCancelled));
  }

  HostApp* app_ = nullptr;
  WebKitWebView* watched_view_ = nullptr;
  CurlLoop curl_;
  std::vector<web::UrlPattern> scope_;
  std::map<CURL*, std::unique_ptr<Request>> requests_;
};

}  // namespace

void register_http_service(ServiceContext& ctx) {
  auto* http = HttpService::instance();
  http->set_app(ctx.app);
  const bridge::ArgSpec rid{"rid", ArgType::U32};
  ctx.app.registry().add_service(
      {"http",
       {
           {"fetch",
            {rid,
             {"method", ArgType::Text, Required::yes, 64},
             {"url", ArgType::Text, Required::yes, 64 * 1024},
             {"headers", ArgType::Array, Required::no},
             {"body", ArgType::Text, Required::no, kMaxBodyBase64},
             {"server", ArgType::Text, Required::no, 64}},
            [http](const Call& call, Reply reply) { http->fetch(call, reply); }},
           {"fetch_cancel", {rid}, [http](const Call& call, Reply reply) { http->cancel(call, reply); }},
       }});
}

}  // namespace torvex::platform
