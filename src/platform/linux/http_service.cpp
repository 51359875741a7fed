// Service 7: the native HTTP fetch, carried out by the host with libsoup 3 on the main loop.
//
// A request goes through the operations the page's nativeFetch calls in turn:
//   fetch            checks arguments and the fetch scope, prepares the request: no traffic yet;
//                    answers a request id. A URL outside the scope is refused here.
//   fetch_send       sends it and reads the reply; answers status, status text, final URL and
//                    headers.
//   fetch_read_body  answers the body (base64) and forgets the request.
//   fetch_cancel     cancels the request wherever it is.
//   fetch_cancel_body  drops a body that was read but is no longer wanted.
// Redirects are followed only while they stay inside the scope. A request that has not been
// answered in full within net::kFetchTimeLimit is given up; every failure that leaves the page
// without a reply is answered with a sentence from lib/net/fetch_failure (the transport's own
// texts go to the debug log only). The page may name the service it talks to (`server`) so the
// sentence can name it too.
#include <libsoup/soup.h>

#include <cctype>
#include <map>
#include <memory>
#include <utility>

#include "lib/net/fetch_failure.hpp"
#include "lib/web/scope.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/services.hpp"

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;
using bridge::Required;

constexpr std::size_t kMaxBodyBase64 = 48u << 20;
constexpr std::size_t kMaxOpenRequests = 256;
constexpr const char* kNoSuchRequest = "This request is not open: it was finished or cancelled.";

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) ||
          std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

bool is_header_value(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

struct Request {
  std::uint32_t rid = 0;
  std::uint64_t generation = 0;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  GBytesPtr body;
  bool sending = false;
  bool timed_out = false;
  guint time_limit = 0;  // timeout source while sending
  std::string url;
  std::string server;
  std::string refused_redirect;
};

// Sorts a transport error into the kinds the page's sentences know. `reply_started` tells a
// connection lost in the middle of the body from one lost before any reply.
net::FetchFailure failure_kind(const GError* error, bool reply_started) {
  using net::FetchFailure;
  const auto lost = reply_started ? FetchFailure::body_cut : FetchFailure::dropped;
  if (!error) return reply_started ? FetchFailure::body_cut : FetchFailure::other;
  if (error->domain == G_RESOLVER_ERROR) return FetchFailure::name_not_found;
  if (error->domain == G_TLS_ERROR) return FetchFailure::secure_channel;
  if (error->domain == SOUP_SESSION_ERROR) {
    switch (error->code) {
      case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
      case SOUP_SESSION_ERROR_TOO_MANY_RESTARTS: return FetchFailure::redirect_loop;
      default: return reply_started ? FetchFailure::body_cut : FetchFailure::bad_reply;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return FetchFailure::refused;
      case G_IO_ERROR_HOST_NOT_FOUND: return FetchFailure::name_not_found;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return FetchFailure::unreachable;
      case G_IO_ERROR_TIMED_OUT: return FetchFailure::timed_out;
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also BROKEN_PIPE, the same value
      case G_IO_ERROR_NOT_CONNECTED: return lost;
      default: break;
    }
  }
  return reply_started ? FetchFailure::body_cut : FetchFailure::other;
}

class HttpService {
 public:
  HttpService() : session_(adopt(soup_session_new())), scope_(web::fetch_scope(web::build_sites())) {}

  void fetch(const Call& call, const Reply& reply) {
    const auto& url = call.args["url"].get_ref<const std::string&>();
    auto target = web::check_scope(scope_, url);
    if (!target) return reply(fail(target.error()));
    const auto& method = call.args["method"].get_ref<const std::string&>();
    if (!is_token(method)) return reply(fail("The request method \"" + method + "\" is not valid."));

    GErrorPtr error;
    GError* raw_error = nullptr;
    GUri* uri = g_uri_parse(target->serialize().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw_error);
    error.reset(raw_error);
    if (!uri) return reply(fail("The address " + url + " is not a valid web address."));
    auto request = std::make_shared<Request>();
    request->message = adopt(soup_message_new_from_uri(method.c_str(), uri));
    g_uri_unref(uri);
    if (!request->message) return reply(fail("The address " + url + " is not a valid web address."));
    request->url = url;
    if (auto server = call.args.find("server"); server != call.args.end()) {
      request->server = server->get<std::string>();
    }

    if (auto body = call.args.find("body"); body != call.args.end()) {
      gsize size = 0;
      guchar* bytes = g_base64_decode(body->get_ref<const std::string&>().c_str(), &size);
      GBytesPtr gbytes(g_bytes_new_take(bytes, size));
      soup_message_set_request_body_from_bytes(request->message.get(), nullptr, gbytes.get());
    }
    auto* headers = soup_message_get_request_headers(request->message.get());
    if (auto list = call.args.find("headers"); list != call.args.end()) {
      for (const auto& pair : *list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string() ||
            !is_token(pair[0].get_ref<const std::string&>()) ||
            !is_header_value(pair[1].get_ref<const std::string&>())) {
          return reply(fail("The request header " + pair.dump(-1, ' ', true, Json::error_handler_t::replace) +
                            " is not a valid name and value."));
        }
        soup_message_headers_append(headers, pair[0].get_ref<const std::string&>().c_str(),
                                    pair[1].get_ref<const std::string&>().c_str());
      }
    }
    g_signal_connect(request->message.get(), "restarted", G_CALLBACK(on_restarted), request.get());

    forget_other_pages(call.generation);
    if (requests_.size() >= kMaxOpenRequests) {
      return reply(fail("Too many requests are open at once; finish or cancel some and try again."));
    }
    request->rid = next_rid_++;
    request->generation = call.generation;
    requests_[request->rid] = request;
    reply(Json(request->rid));
  }

  void send(const Call& call, const Reply& reply) {
    auto request = find(call);
    if (!request) return reply(fail(kNoSuchRequest));
    if (request->sending || request->body) return reply(fail("This request was already sent."));
    request->sending = true;
    auto* pending = new Pending{this, request, reply};
    request->time_limit = g_timeout_add_seconds(
        static_cast<guint>(net::kFetchTimeLimit.count()),
        [](gpointer data) -> gboolean {
          auto* late = static_cast<Request*>(data);
          late->time_limit = 0;
          late->timed_out = true;
          g_cancellable_cancel(late->cancellable.get());
          return G_SOURCE_REMOVE;
        },
        request.get());
    soup_session_send_and_read_async(session_.get(), request->message.get(), G_PRIORITY_DEFAULT,
                                     request->cancellable.get(), on_sent, pending);
  }

  void read_body(const Call& call, const Reply& reply) {
    auto request = find(call);
    if (!request || !request->body) return reply(fail(kNoSuchRequest));
    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_bytes_get_data(request->body.get(), &size));
    GCharPtr encoded(g_base64_encode(data, size));
    requests_.erase(request->rid);
    reply(Json(std::string(encoded.get())));
  }

  void cancel(const Call& call, const Reply& reply, bool body_only) {
    if (auto request = find(call)) {
      if (!body_only) g_cancellable_cancel(request->cancellable.get());
      if (!request->sending) requests_.erase(request->rid);
    }
    reply(Json(nullptr));
  }

 private:
  struct Pending {
    HttpService* service;
    std::shared_ptr<Request> request;
    Reply reply;
  };

  std::shared_ptr<Request> find(const Call& call) {
    auto it = requests_.find(call.args["rid"].get<std::uint32_t>());
    if (it == requests_.end() || it->second->generation != call.generation) return nullptr;
    return it->second;
  }

  // Requests of pages that have been navigated away from are cancelled and forgotten.
  void forget_other_pages(std::uint64_t generation) {
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->second->generation != generation) {
        g_cancellable_cancel(it->second->cancellable.get());
        it = requests_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void on_restarted(SoupMessage* message, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GCharPtr uri(g_uri_to_string(soup_message_get_uri(message)));
    auto* self = instance();
    if (!web::check_scope(self->scope_, uri.get())) {
      request->refused_redirect = uri.get();
      g_cancellable_cancel(request->cancellable.get());
    }
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto& request = *pending->request;
    request.sending = false;
    if (request.time_limit) g_source_remove(std::exchange(request.time_limit, 0));
    GError* raw_error = nullptr;
    GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (!bytes) {
      pending->service->requests_.erase(request.rid);
      if (!request.refused_redirect.empty()) {
        return pending->reply(fail("url not allowed on the configured scope: " + request.refused_redirect));
      }
      auto* message = request.message.get();
      net::FetchFailure kind = net::FetchFailure::timed_out;
      if (!request.timed_out) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          return pending->reply(fail("Request cancelled"));
        }
        kind = failure_kind(error.get(), soup_message_get_status(message) != SOUP_STATUS_NONE);
      }
      g_debug("fetch %s failed: %s", request.url.c_str(), error ? error->message : "no error given");
      return pending->reply(fail(net::fetch_failure_text(kind, request.url, request.server)));
    }
    request.body = std::move(bytes);
    auto* message = request.message.get();
    Json headers = Json::array();
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) headers.push_back(Json::array({name, value}));
    GCharPtr url(g_uri_to_string(soup_message_get_uri(message)));
    const char* reason = soup_message_get_reason_phrase(message);
    pending->reply(Json{{"rid", request.rid},
                        {"status", soup_message_get_status(message)},
                        {"statusText", reason ? reason : ""},
                        {"url", url.get()},
                        {"headers", std::move(headers)}});
  }

 public:
  static HttpService* instance() {
    static auto* service = new HttpService();  // lives as long as the process
    return service;
  }

 private:
  GObjectPtr<SoupSession> session_;
  std::vector<web::UrlPattern> scope_;
  std::map<std::uint32_t, std::shared_ptr<Request>> requests_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace

void register_http_service(ServiceContext& ctx) {
  auto* http = HttpService::instance();
  const bridge::ArgSpec rid{"rid", ArgType::U32};
  ctx.app.registry().add_service(
      {"http",
       {
           {"fetch",
            {{"method", ArgType::Text, Required::yes, 64},
             {"url", ArgType::Text, Required::yes, 64 * 1024},
             {"headers", ArgType::Array, Required::no},
             {"body", ArgType::Text, Required::no, kMaxBodyBase64},
             {"server", ArgType::Text, Required::no, 64}},
            [http](const Call& call, Reply reply) { http->fetch(call, reply); }},
           {"fetch_send", {rid}, [http](const Call& call, Reply reply) { http->send(call, reply); }},
           {"fetch_read_body", {rid}, [http](const Call& call, Reply reply) { http->read_body(call, reply); }},
           {"fetch_cancel", {rid}, [http](const Call& call, Reply reply) { http->cancel(call, reply, false); }},
           {"fetch_cancel_body", {rid}, [http](const Call& call, Reply reply) { http->cancel(call, reply, true); }},
       }});
}

}  // namespace torvex::platform
