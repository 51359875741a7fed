// Service 7: the native HTTP fetch, carried out by the host with libsoup 3 on the main loop.
//
// A request goes through the operations the page's nativeFetch calls in turn:
//   fetch            checks arguments and the fetch scope, prepares the request: no traffic yet;
//                    answers a request id. A URL outside the scope is refused here.
//   fetch_send       sends it and waits for the reply's head; answers status, status text, final
//                    URL and headers. The body stays on the connection.
//   fetch_read_body  reads the body from the connection in pieces of kReadPiece bytes, answers it
//                    (base64) and forgets the request. A body that grows past net::kMaxReplyBody
//                    once decoded is given up: what was read is freed, the connection closed.
//   fetch_cancel     cancels the request wherever it is.
//   fetch_cancel_body  drops a body that is no longer wanted.
// The method and headers must be ones the web's own fetch would send (lib/net/request_rules).
// Redirects are followed only while they stay inside the scope. A request that has not been
// answered in full within net::kFetchTimeLimit is given up; every failure that leaves the page
// without a reply is answered with a sentence from lib/net/fetch_failure naming the server that
// failed, after any redirects (the transport's own texts go to the debug log only). The page may
// name the service it talks to (`server`) so the sentence can name it too. Requests, and bodies
// the page never read, end with the page that made them.
#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "lib/net/fetch_failure.hpp"
#include "lib/net/request_rules.hpp"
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
constexpr std::size_t kReadPiece = 128u << 10;  // most bytes taken from the connection per read
constexpr const char* kNoSuchRequest = "This request is not open: it was finished or cancelled.";

struct Request {
  enum class Stage {
    prepared,  // made by fetch, not sent
    sending,   // fetch_send is waiting for the reply's head
    head,      // the head was answered; the body waits on the connection
    reading,   // fetch_read_body is reading the body
  };

  ~Request() {
    if (time_limit) g_source_remove(time_limit);
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
  }

  std::uint32_t rid = 0;
  std::uint64_t generation = 0;
  Stage stage = Stage::prepared;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  GObjectPtr<GInputStream> body_stream;  // from the head until the body is read or dropped
  // The body read so far, bytes [0, received) of one block of `room` bytes. The block grows with
  // realloc, which moves a large block by remapping its pages rather than copying them.
  std::unique_ptr<guchar, GFree> body;
  std::size_t room = 0;
  std::size_t received = 0;
  bool timed_out = false;
  guint time_limit = 0;  // timeout source from fetch_send until the body is read
  std::string url;
  std::string server;
  std::string refused_redirect;

  void grow_body(std::size_t size) {
    body.reset(static_cast<guchar*>(g_realloc(body.release(), size)));
    room = size;
  }
  void free_body() {
    body.reset();
    room = received = 0;
  }

  bool busy() const { return stage == Stage::sending || stage == Stage::reading; }

  // Where the request is now, after any redirects: the server a failure is about.
  std::string current_url() const {
    GCharPtr text(g_uri_to_string(soup_message_get_uri(message.get())));
    return text ? text.get() : url;
  }
};

// `size` bytes as base64 in a string of their own (no line breaks).
std::string base64(const guchar* data, std::size_t size) {
  std::string out((size / 3 + 1) * 4 + 4, '\0');
  gint state = 0;
  gint save = 0;
  gsize length = g_base64_encode_step(data, size, FALSE, out.data(), &state, &save);
  length += g_base64_encode_close(FALSE, out.data() + length, &state, &save);
  out.resize(length);
  return out;
}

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

constexpr int kConnectionsPerServer = 6;

class HttpService {
 public:
  void set_app(HostApp& app) { app_ = &app; }

  // Six connections to a server, as a browser opens: with the library's two, two slow replies
  // would hold every other request of the app back until one of them ends.
  HttpService()
      : session_(adopt(soup_session_new_with_options("max-conns-per-host", kConnectionsPerServer, nullptr))),
        scope_(web::fetch_scope(web::build_sites())) {}

  void fetch(const Call& call, const Reply& reply) {
    const auto& url = call.args["url"].get_ref<const std::string&>();
    auto target = web::check_scope(scope_, url);
    if (!target) return reply(fail(target.error()));
    const auto& method = call.args["method"].get_ref<const std::string&>();
    if (auto allowed = net::check_request_method(method); !allowed) return reply(fail(allowed.error()));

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
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
          return reply(fail("The request header " + pair.dump(-1, ' ', true, Json::error_handler_t::replace) +
                            " is not a valid name and value."));
        }
        const auto& name = pair[0].get_ref<const std::string&>();
        const auto& value = pair[1].get_ref<const std::string&>();
        if (auto allowed = net::check_request_header(name, value); !allowed) return reply(fail(allowed.error()));
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
    // Every request on a new connection. The HTTP library sends a GET again by itself when a
    // reused connection closes without an answer, and in that retry it can take the reply's head
    // through a message whose connection it already let go: the process dies (libsoup 3.2, seen
    // under dropped connections). A request on a new connection is never retried so. (Asking the
    // server to close instead would also make the library take a cut-off body as complete.)
    soup_message_add_flags(request->message.get(), SOUP_MESSAGE_NEW_CONNECTION);
    g_signal_connect(request->message.get(), "restarted", G_CALLBACK(on_restarted), request.get());

    watch_page();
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
    if (request->stage != Request::Stage::prepared) return reply(fail("This request was already sent."));
    request->stage = Request::Stage::sending;
    request->time_limit =
        g_timeout_add_seconds(static_cast<guint>(net::kFetchTimeLimit.count()), on_time_limit, request.get());
    auto* pending = new Pending{this, request, reply};
    soup_session_send_async(session_.get(), request->message.get(), G_PRIORITY_DEFAULT, request->cancellable.get(),
                            on_sent, pending);
  }

  void read_body(const Call& call, const Reply& reply) {
    auto request = find(call);
    if (!request || request->stage == Request::Stage::prepared || request->stage == Request::Stage::sending) {
      return reply(fail(kNoSuchRequest));
    }
    if (request->stage == Request::Stage::reading)
      return reply(fail("The body of this request is already being read."));
    auto pending = std::make_unique<Pending>(this, request, reply);
    if (request->timed_out) return finish(*pending, failure(*request, net::FetchFailure::timed_out));
    request->stage = Request::Stage::reading;
    // A body of known length is read into a block of its size (and one byte to see its end);
    // others start with one piece and grow as they arrive.
    auto* head = soup_message_get_response_headers(request->message.get());
    std::size_t room = kReadPiece;
    if (soup_message_headers_get_encoding(head) == SOUP_ENCODING_CONTENT_LENGTH &&
        !soup_message_headers_get_one(head, "Content-Encoding")) {
      room = static_cast<std::size_t>(
          std::min<goffset>(soup_message_headers_get_content_length(head), net::kMaxReplyBody) + 1);
    }
    request->grow_body(room);
    read_next(std::move(pending));
  }

  void cancel(const Call& call, const Reply& reply, bool body_only) {
    if (auto request = find(call)) {
      // Dropping the body alone leaves a request that is still being sent alone.
      if (!(body_only && request->stage == Request::Stage::sending)) {
        g_cancellable_cancel(request->cancellable.get());
        // A request with a read or a send under way is forgotten when that ends (cancelled).
        if (!request->busy()) requests_.erase(request->rid);
      }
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

  // The page goes when the view commits another document: its requests, and the bodies it has
  // not read, go with it then rather than at the next page's first request. (Calls of the next
  // page come after the commit, so every request open at that moment is the old page's.)
  void watch_page() {
    auto* view = app_ ? app_->web_view() : nullptr;
    if (!view || view == watched_view_) return;
    watched_view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&watched_view_));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& requests = static_cast<HttpService*>(self)->requests_;
    for (auto& [rid, request] : requests) g_cancellable_cancel(request->cancellable.get());
    requests.clear();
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

  static gboolean on_time_limit(gpointer data) {
    auto* late = static_cast<Request*>(data);
    late->time_limit = 0;
    late->timed_out = true;
    g_cancellable_cancel(late->cancellable.get());
    // A body waiting for the page lets go of its connection now; fetch_read_body then answers
    // with the time-out sentence.
    if (!late->busy()) late->body_stream.reset();
    return G_SOURCE_REMOVE;
  }

  static Result<Json> failure(const Request& request, net::FetchFailure kind) {
    return fail(net::fetch_failure_text(kind, request.url, request.current_url(), request.server));
  }

  // The sentence for a send or a read that ended with `error`.
  static Result<Json> failure(const Request& request, const GError* error, bool reply_started) {
    if (!request.refused_redirect.empty()) {
      return fail("url not allowed on the configured scope: " + request.refused_redirect);
    }
    if (request.timed_out) return failure(request, net::FetchFailure::timed_out);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return fail("Request cancelled");
    g_debug("fetch %s failed: %s", request.current_url().c_str(), error ? error->message : "no error given");
    return failure(request, failure_kind(error, reply_started));
  }

  // Ends the request: it is forgotten, its connection and what was read are let go, and the page
  // gets `result`.
  void finish(Pending& pending, Result<Json> result) {
    auto& request = *pending.request;
    if (auto it = requests_.find(request.rid); it != requests_.end() && it->second == pending.request) {
      requests_.erase(it);
    }
    if (request.time_limit) g_source_remove(std::exchange(request.time_limit, 0));
    request.body_stream.reset();
    request.free_body();
    pending.reply(std::move(result));
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto& request = *pending->request;
    auto* self = pending->service;
    GError* raw_error = nullptr;
    GObjectPtr<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    auto* message = request.message.get();
    if (!stream) {
      return self->finish(*pending,
                          failure(request, error.get(), soup_message_get_status(message) != SOUP_STATUS_NONE));
    }
    if (g_cancellable_is_cancelled(request.cancellable.get())) {
      // Cancelled, forgotten with its page, out of time or redirected out of scope just as the
      // head arrived: answered as if the send had failed that way.
      GErrorPtr cancelled(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"));
      return self->finish(*pending, failure(request, cancelled.get(), true));
    }
    request.stage = Request::Stage::head;
    request.body_stream = std::move(stream);
    Json headers = Json::array();
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) headers.push_back(Json::array({name, value}));
    const char* reason = soup_message_get_reason_phrase(message);
    pending->reply(Json{{"rid", request.rid},
                        {"status", soup_message_get_status(message)},
                        {"statusText", reason ? reason : ""},
                        {"url", request.current_url()},
                        {"headers", std::move(headers)}});
  }

  // Asks the connection for the next piece of the body, at most one byte past the limit.
  void read_next(std::unique_ptr<Pending> pending) {
    auto& request = *pending->request;
    // When the block is full it doubles, up to one byte past the limit.
    if (request.received == request.room) {
      request.grow_body(std::min(2 * request.room, net::kMaxReplyBody + 1));
    }
    const std::size_t want = std::min(kReadPiece, request.room - request.received);
    g_input_stream_read_async(request.body_stream.get(), request.body.get() + request.received, want,
                              G_PRIORITY_DEFAULT, request.cancellable.get(), on_read, pending.release());
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto& request = *pending->request;
    auto* self = pending->service;
    GError* raw_error = nullptr;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (got < 0) return self->finish(*pending, failure(request, error.get(), true));
    if (got > 0) {
      request.received += static_cast<std::size_t>(got);
      if (request.received <= net::kMaxReplyBody) return self->read_next(std::move(pending));
      g_debug("fetch %s: the reply is larger than %zu bytes", request.current_url().c_str(), net::kMaxReplyBody);
      return self->finish(*pending, failure(request, net::FetchFailure::too_large));
    }
    // The end of the body: the page gets it as base64, and the bytes read are freed before the
    // answer goes out.
    request.body_stream.reset();
    auto encoded = base64(request.body.get(), request.received);
    request.free_body();
    self->finish(*pending, Json(std::move(encoded)));
  }

 public:
  static HttpService* instance() {
    static auto* service = new HttpService();  // lives as long as the process
    return service;
  }

 private:
  HostApp* app_ = nullptr;
  WebKitWebView* watched_view_ = nullptr;
  GObjectPtr<SoupSession> session_;
  std::vector<web::UrlPattern> scope_;
  std::map<std::uint32_t, std::shared_ptr<Request>> requests_;
  std::uint32_t next_rid_ = 1;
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
