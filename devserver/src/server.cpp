/*
 * Builds the HTTP or HTTPS server, seeds the store and puts one wrapper around the handlers that
 * the route groups register. A request first meets the pre-routing hook, which resets the thread's
 * state, answers preflights and keeps non-loopback clients off the admin paths. The wrapper from
 * route() then records it, may inject a fault, checks the bearer token and turns the handler's
 * result into JSON. The logger runs last and writes the final status to the entry whose id was
 * left in a thread-local. Callers must bind() before they listen(), and stop() makes listen()
 * return.
 */
#include "server.hpp"

#include <httplib.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "data_seed.hpp"
#include "server_impl.hpp"

namespace devserver {

namespace {

constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr const char* kAllowHeaders = "Authorization, Content-Type, X-App-ID, X-API-Key, X-Requested-With";
constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

// Per request, on the worker thread that serves it.
thread_local std::chrono::steady_clock::time_point t_started;
// Id of this request's entry in the request log; 0 means that none has been made yet.
thread_local long long t_log_id = 0;
thread_local bool t_dropped = false;

bool is_loopback(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1" || addr.starts_with("127.");
}

// An idle kept-alive connection waits this long for the client's next request. Over TLS a new
// connection costs a handshake, so it is kept as long as a production front end keeps it, well
// past the app's polling periods; plain HTTP keeps httplib's own 5 s.
constexpr int kTlsKeepAliveSeconds = 60;
constexpr int kPlainKeepAliveSeconds = 5;

// Returns a server even when the certificate or key fails to load; the failure shows only in
// tls_error. OpenSSL's error queue is per thread and keeps old entries, so it is cleared first to
// make the reason read below belong to this attempt. If the queue stays empty, the preset text is
// the reason.
std::unique_ptr<httplib::Server> make_server(const Options& options, std::string& tls_error) {
  if (options.tls_cert.empty()) return std::make_unique<httplib::Server>();
  ERR_clear_error();
  auto server = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  if (!server->is_valid()) {
    char reason[256] = "unreadable or not a matching PEM certificate and key";
    if (const unsigned long err = ERR_get_error()) ERR_error_string_n(err, reason, sizeof reason);
    tls_error = reason;
  }
  return server;
}

}  // namespace

// The scheme is matched in any letter case, and the token is what follows its 7 characters. A
// header with another scheme, or with nothing after "Bearer ", gives an empty string, which
// route() treats as not signed in.
std::string bearer_of(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  if (h.size() > 7 && to_lower(h.substr(0, 7)) == "bearer ") return h.substr(7);
  return {};
}

Result<long long> int_param(const httplib::Request& req, const char* name, long long lo, long long hi,
                            long long fallback) {
  // An absent and an empty parameter both give the fallback, which is not checked against lo and
  // hi.
  if (!req.has_param(name) || req.get_param_value(name).empty()) return fallback;
  auto v = parse_int(req.get_param_value(name), lo, hi);
  // parse_int's error is the second half of a sentence, as in "Query parameter limit must be
  // between 1 and 100".
  if (!v) return fail(400, std::string("Query parameter ") + name + " " + v.error());
  return *v;
}

bool origin_allowed(std::string_view origin) {
  if (origin == "torvex://localhost") return true;
  static const std::regex local(R"(^http://(localhost|127\.0\.0\.1)(:[0-9]{1,5})?$)");
  return std::regex_match(origin.begin(), origin.end(), local);
}

// Members are initialized in the order the struct declares them. Options come first, and later
// members read the stored copy because o has been moved from. tls_error is declared before server,
// so it already exists when make_server writes to it.
DevServer::Impl::Impl(Options o)
    : options(std::move(o)),
      auth(Account{"usr_demo", options.user, options.password, "Robin", "Vale"},
           std::chrono::seconds(options.token_ttl_s)),
      server(make_server(options, tls_error)),
      http(*server),
      step_ms(options.step_ms) {
  {
    std::lock_guard lock(store.mu);
    seed_store(store, &pipeline, options, Clock::now());
  }
  // httplib takes ownership of the pool. A kept-alive connection holds its worker while it idles,
  // so the thread count also limits how many connections are served at once.
  http.new_task_queue = [] { return new httplib::ThreadPool(48); };
  http.set_payload_max_length(kMaxBodyBytes);
  http.set_keep_alive_max_count(1000);
  http.set_keep_alive_timeout(
      options.keep_alive_s.value_or(options.tls_cert.empty() ? kPlainKeepAliveSeconds : kTlsKeepAliveSeconds));
  // Headers and body go out in separate writes; without this, Nagle and delayed ACK add 40 ms.
  http.set_tcp_nodelay(true);
  // httplib's default sets SO_REUSEPORT, which lets a second server share a busy port and take
  // half its connections. Reuse only the address, so a busy port is refused.
  http.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // This tests whether a seed was given, not its value, so seed 0 also starts chaos.
  if (options.chaos_seed) chaos.start(*options.chaos_seed);
  install_hooks();
  routes_signin();
  routes_projects();
  routes_deployments();
  routes_monitoring();
  routes_admin();
}

// The lock spans text, newline and flush, so lines from different workers cannot mix.
void DevServer::Impl::print(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---- plumbing ----------------------------------------------------------------------------

void DevServer::Impl::add_cors(const httplib::Request& req, httplib::Response& res) {
  const std::string origin = req.get_header_value("Origin");
  // Several hooks may call this for one response. set_header adds a header rather than replacing
  // it, so the last test prevents duplicates.
  if (origin.empty() || !origin_allowed(origin) || res.has_header("Access-Control-Allow-Origin")) return;
  // Browsers refuse a wildcard together with credentials, so the origin itself is echoed, and Vary
  // tells caches that the answer depends on it.
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Credentials", "true");
  res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
  res.set_header("Access-Control-Allow-Methods", kAllowMethods);
  res.set_header("Vary", "Origin");
}

void DevServer::Impl::send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  if (!body.is_null()) res.set_content(body.dump(), "application/json");
}

json DevServer::Impl::error_body(const std::string& message, bool bralen) {
  json body = {{"error", message}};
  if (bralen) body["message"] = message;
  return body;
}

void DevServer::Impl::install_hooks() {
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Workers serve many requests in turn, so what the previous one left in the thread-locals must
    // go first.
    t_started = std::chrono::steady_clock::now();
    t_log_id = 0;
    t_dropped = false;
    if (req.method == "OPTIONS") {
      res.status = 204;
      res.set_header("Access-Control-Max-Age", "600");
      // Must precede the private-network test, which uses the header set here as its sign that the
      // origin is allowed.
      add_cors(req, res);
      // Chromium asks before a page reaches a loopback address; every origin we allow is local.
      if (req.get_header_value("Access-Control-Request-Private-Network") == "true" &&
          res.has_header("Access-Control-Allow-Origin"))
        res.set_header("Access-Control-Allow-Private-Network", "true");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/__admin/") || req.path == "/__admin") {
      if (!is_loopback(req.remote_addr)) {
        send_json(res, 403, error_body("The admin API answers loopback clients only", false));
        add_cors(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    add_cors(req, res);
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
  });

  http.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A request that no route wrapper took, such as a 404, has no entry yet and is recorded here.
    // Admin paths stay out of the log.
    if (t_log_id == 0 && !req.path.starts_with("/__admin")) t_log_id = requests.record(req, {});
    // The hook also sees errors that handlers answered themselves; only those without a body get a
    // generated message.
    if (res.body.empty() && res.status >= 400) {
      std::string message;
      switch (res.status) {
        case 404: message = "Not found: " + req.method + " " + req.path; break;
        case 413: message = "Request body is too large (limit 1 MiB)"; break;
        case 414: message = "Request URI is too long"; break;
        case 400: message = "Bad request"; break;
        default: message = "HTTP " + std::to_string(res.status);
      }
      send_json(res, res.status, error_body(message, req.path.starts_with("/bralen/")));
    }
    add_cors(req, res);
  });

  http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      // Rethrowing is the only way to reach the text in an exception_ptr. Anything not derived
      // from std::exception keeps the default text.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    send_json(res, 500, error_body("Internal error: " + what, req.path.starts_with("/bralen/")));
    add_cors(req, res);
  });

  http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    // A dropped request is stored with status 0, since the client got no response.
    if (t_log_id) requests.set_status(t_log_id, t_dropped ? 0 : res.status);
    t_log_id = 0;
    if (options.quiet) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t_started);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1fms", us.count() / 1000.0);
    print(req.method + " " + req.target + " " + (t_dropped ? std::string("dropped") : std::to_string(res.status)) +
          " " + ms);
  });
}

// Records the request and applies the first matching fault, or else the random profile's draw
// when chaos is on; true when the fault has answered. Runs inside the route handler, after
// httplib has read the body.
bool DevServer::Impl::inject_fault(const httplib::Request& req, httplib::Response& res) {
  // A configured fault wins, and chaos draws only when none matched.
  auto fault = faults.take(req.method, req.path);
  if (!fault) fault = chaos.take();
  // Recorded before the sleep, so a delayed request is in the log while it still waits.
  t_log_id = requests.record(req, fault ? fault->kind : std::string());
  if (!fault) return false;
  // Any kind of fault may carry a delay. The kind "delay" does nothing more, so the request then
  // goes on to its handler. The sleep occupies this worker thread.
  if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  if (fault->kind == "delay") return false;
  if (fault->kind == "drop") {
    t_dropped = drop_connection(req);
    res.status = 500;  // never reaches the client
  } else if (fault->kind == "bad_json") {
    // The raw text bypasses the JSON serializer, which could not produce a malformed body.
    res.status = fault->status;
    res.set_content(fault->raw_body, fault->content_type.c_str());
  } else {
    send_json(res, fault->status,
              fault->body.is_null() ? error_body("Injected fault: HTTP " + std::to_string(fault->status),
                                                 req.path.starts_with("/bralen/"))
                                    : fault->body);
  }
  return true;
}

// Registers a handler behind the shared checks. Faults come before the token check, so they also
// hit callers who are not signed in. Admin routes skip faults and recording, and get no access
// check here: the pre-routing hook guards them by path, so they must be registered under
// /__admin/.
void DevServer::Impl::route(const std::string& method, const std::string& pattern, Access access, Handler handler) {
  const bool bralen = pattern.starts_with("/bralen/");
  auto wrapped = [this, access, bralen, handler = std::move(handler)](const httplib::Request& req,
                                                                      httplib::Response& res) {
    if (access != Access::Admin && inject_fault(req, res)) return;
    if (access == Access::Bearer) {
      const std::string token = bearer_of(req);
      if (token.empty()) return send_json(res, 401, error_body("Not signed in: missing bearer token", bralen));
      if (!auth.verify(token))
        return send_json(res, 401, error_body("Session expired or revoked; sign in again", bralen));
    }
    Result<Reply> result = handler(req);
    // A failed Result becomes an error reply with the handler's own status and message.
    if (!result) return send_json(res, result.error().status, error_body(result.error().message, bralen));
    send_json(res, result->status, result->body);
  };
  if (method == "GET")
    http.Get(pattern, wrapped);
  else if (method == "POST")
    http.Post(pattern, wrapped);
  else if (method == "PUT")
    http.Put(pattern, wrapped);
  else if (method == "PATCH")
    http.Patch(pattern, wrapped);
  else if (method == "DELETE")
    http.Delete(pattern, wrapped);
}

DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DevServer::~DevServer() = default;

// The port is kept because stop() needs it to find the connections; on failure it is -1.
int DevServer::bind() {
  if (impl_->options.port == 0)
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  else
    impl_->port = impl_->http.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1;
  return impl_->port;
}

// True once a certificate is configured, even if loading it failed; tls_error() tells the two
// apart.
bool DevServer::tls() const { return !impl_->options.tls_cert.empty(); }

const std::string& DevServer::tls_error() const { return impl_->tls_error; }

// Blocks the calling thread until the server stops, and needs a successful bind() first.
bool DevServer::listen() { return impl_->http.listen_after_bind(); }

void DevServer::stop() {
  impl_->http.stop();
  // httplib's workers notice the stop only when a kept-alive connection's idle time runs out (a
  // minute over TLS); ended connections let them finish, and the process exit, at once.
  end_connections(impl_->port);
}

}  // namespace devserver
