#include "server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>

#include "auth.hpp"
#include "data_seed.hpp"
#include "faults.hpp"
#include "pipeline.hpp"

namespace devserver {

namespace {

constexpr std::size_t kMaxBodyBytes = 1 << 20;
// Finished deployments are trimmed; running ones cannot be, so their number is capped instead.
constexpr std::size_t kMaxRunning = 200;
constexpr const char* kAllowHeaders = "Authorization, Content-Type, X-App-ID, X-API-Key, X-Requested-With";
constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

struct Reply {
  int status = 200;
  json body;  // null: no body (204)
};

enum class Access { Open, Bearer, Admin };

// Per request, on the worker thread that serves it.
thread_local std::chrono::steady_clock::time_point t_started;
thread_local long long t_log_id = 0;
thread_local bool t_dropped = false;

std::string bearer_of(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  if (h.size() > 7 && to_lower(h.substr(0, 7)) == "bearer ") return h.substr(7);
  return {};
}

std::string cookie_of(const httplib::Request& req, std::string_view name) {
  const std::string all = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string_view part(all.data() + pos, end - pos);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

Result<long long> int_param(const httplib::Request& req, const char* name, long long lo, long long hi,
                            long long fallback) {
  if (!req.has_param(name) || req.get_param_value(name).empty()) return fallback;
  auto v = parse_int(req.get_param_value(name), lo, hi);
  if (!v) return fail(400, std::string("Query parameter ") + name + " " + v.error());
  return *v;
}

Result<std::string> range_param(const httplib::Request& req) {
  const std::string range = req.has_param("range") ? req.get_param_value("range") : "24h";
  if (!valid_range(range)) return fail(400, "Query parameter range must be one of 1h, 24h, 7d, 30d");
  return range;
}

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string slug_of(std::string_view name) {
  std::string out;
  for (char c : to_lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 40) out.resize(40);
  return out.empty() ? "project" : out;
}

bool is_loopback(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1" || addr.starts_with("127.");
}

}  // namespace

bool origin_allowed(std::string_view origin) {
  if (origin == "torvex://localhost") return true;
  static const std::regex local(R"(^http://(localhost|127\.0\.0\.1)(:[0-9]{1,5})?$)");
  return std::regex_match(origin.begin(), origin.end(), local);
}

struct DevServer::Impl {
  Options options;
  Store store;
  Pipeline pipeline{store};
  Auth auth;
  Faults faults;
  Chaos chaos;
  RequestLog requests;
  httplib::Server http;
  std::mutex out_mu;
  int port = -1;
  int step_ms;  // guarded by store.mu; admin may change it

  explicit Impl(Options o)
      : options(std::move(o)),
        auth(Account{"usr_demo", options.user, options.password, "Robin", "Vale"},
             std::chrono::seconds(options.token_ttl_s)),
        step_ms(options.step_ms) {
    {
      std::lock_guard lock(store.mu);
      seed_store(store, &pipeline, options, Clock::now());
    }
    http.new_task_queue = [] { return new httplib::ThreadPool(48); };
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes; without this, Nagle and delayed ACK add 40 ms.
    http.set_tcp_nodelay(true);
    // httplib's default sets SO_REUSEPORT, which lets a second server share a busy port and take
    // half its connections. Reuse only the address, so a busy port is refused.
    http.set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (options.chaos_seed) chaos.start(*options.chaos_seed);
    install_hooks();
    routes_bralen();
    routes_backend();
    routes_admin();
  }

  void print(const std::string& line) {
    std::lock_guard lock(out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  // ---- plumbing ----------------------------------------------------------------------------

  static void add_cors(const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin.empty() || !origin_allowed(origin) || res.has_header("Access-Control-Allow-Origin")) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
    res.set_header("Access-Control-Allow-Methods", kAllowMethods);
    res.set_header("Vary", "Origin");
  }

  static void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    if (!body.is_null()) res.set_content(body.dump(), "application/json");
  }

  static json error_body(const std::string& message, bool bralen) {
    json body = {{"error", message}};
    if (bralen) body["message"] = message;
    return body;
  }

  void install_hooks() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      t_started = std::chrono::steady_clock::now();
      t_log_id = 0;
      t_dropped = false;
      if (req.method == "OPTIONS") {
        res.status = 204;
        res.set_header("Access-Control-Max-Age", "600");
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
      if (t_log_id == 0 && !req.path.starts_with("/__admin")) t_log_id = requests.record(req, {});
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
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      send_json(res, 500, error_body("Internal error: " + what, req.path.starts_with("/bralen/")));
      add_cors(req, res);
    });

    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (t_log_id) requests.set_status(t_log_id, t_dropped ? 0 : res.status);
      t_log_id = 0;
      if (options.quiet) return;
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t_started);
      char ms[32];
      std::snprintf(ms, sizeof ms, "%.1fms", us.count() / 1000.0);
      print(req.method + " " + req.target + " " + (t_dropped ? std::string("dropped") : std::to_string(res.status)) +
            " " + ms);
    });
  }

  // Records the request and applies the first matching fault, or else the random profile's draw
  // when chaos is on; true when the fault has answered. Runs inside the route handler, after
  // httplib has read the body.
  bool inject_fault(const httplib::Request& req, httplib::Response& res) {
    auto fault = faults.take(req.method, req.path);
    if (!fault) fault = chaos.take();
    t_log_id = requests.record(req, fault ? fault->kind : std::string());
    if (!fault) return false;
    if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault->kind == "delay") return false;
    if (fault->kind == "drop") {
      t_dropped = drop_connection(req);
      res.status = 500;  // never reaches the client
    } else if (fault->kind == "bad_json") {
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

  using Handler = std::function<Result<Reply>(const httplib::Request&)>;

  void route(const std::string& method, const std::string& pattern, Access access, Handler handler) {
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

  // ---- sign-in service ------------------------------------------------------------------------

  void routes_bralen() {
    const std::string api = "/bralen/api";
    route("POST", api + "/auth/login", Access::Open, [this](const httplib::Request& req) -> Result<Reply> {
      auto body = parse_object(req.body, false);
      if (!body) return std::unexpected(body.error());
      auto email = require_text(*body, "email");
      if (!email) return std::unexpected(email.error());
      auto password = require_text(*body, "password", false);
      if (!password) return std::unexpected(password.error());
      if (auto app = optional_text(*body, "app"); !app) return std::unexpected(app.error());
      if (!auth.check_password(*email, *password)) return fail(401, "Invalid email or password");
      const std::string token = auth.issue();
      return Reply{200,
                   {{"accessToken", token},
                    {"tokenType", "Bearer"},
                    {"expiresIn", options.token_ttl_s},
                    {"user", auth.account().to_json()}}};
    });

    route("GET", api + "/auth/me", Access::Open, [this](const httplib::Request& req) -> Result<Reply> {
      const std::string token = bearer_of(req);
      if (!token.empty()) {
        if (!auth.verify(token)) return fail(401, "Invalid or expired token");
        return Reply{200, auth.account().to_json()};
      }
      // No bearer: the browser's own sign-in, carried by the session cookie.
      const std::string cookie = cookie_of(req, kSessionCookie);
      const auto session = cookie.empty() ? std::nullopt : auth.web_session(cookie);
      if (!session) return fail(401, "Not signed in");
      json me = auth.account().to_json();
      me["email"] = session->email;
      if (!session->token.empty()) me["accessToken"] = session->token;
      return Reply{200, me};
    });

    route("POST", api + "/auth/logout", Access::Open, [this](const httplib::Request& req) -> Result<Reply> {
      const std::string token = bearer_of(req);
      if (token.empty() || !auth.revoke(token)) return fail(401, "Invalid or expired token");
      return Reply{200, {{"success", true}}};
    });

    http.Get("/bralen", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><title>Bralen</title><h1>Bralen account service</h1>"
          "<p>Development substitute. The API lives under /bralen/api.</p>",
          "text/html");
    });
  }

  // ---- platform backend ------------------------------------------------------------------------

  void routes_backend() {
    const std::string api = "/backend/api";

    route("GET", api + "/version", Access::Open, [](const httplib::Request&) -> Result<Reply> {
      return Reply{200, {{"name", "torvex-devserver"}, {"version", "1.0.0"}}};
    });

    route("GET", api + "/bootstrap", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      json reply = {{"projects", store.projects},
                    {"domains", store.domains},
                    {"servers", store.servers},
                    {"user", auth.account().to_json()}};
      if (!store.subscription.is_null()) reply["subscription"] = store.subscription;
      return Reply{200, reply};
    });

    route("GET", api + "/auth/github-status", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      json reply = {{"has_github", store.github_connected}};
      if (store.github_connected) reply["github_username"] = "acme";
      return Reply{200, reply};
    });

    route("GET", api + "/github/repositories", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      if (!store.github_connected) return fail(400, "GitHub is not connected");
      return Reply{200, {{"repositories", store.repositories}}};
    });

    route("GET", api + "/github/commits", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      const std::string project_id = req.get_param_value("project_id");
      if (project_id.empty()) return fail(400, "Missing query parameter: project_id");
      std::lock_guard lock(store.mu);
      const json* project = store.find_project(project_id);
      if (!project) return fail(404, "Project not found: " + project_id);
      const std::string branch = req.get_param_value("branch");
      if (!branch.empty() && !branch_known(*project, branch)) return Reply{200, {{"commits", json::array()}}};
      const auto it = store.commits.find(project_id);
      return Reply{200, {{"commits", it == store.commits.end() ? json::array() : it->second}}};
    });

    route("GET", api + "/projects", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      return Reply{200, {{"projects", store.projects}}};
    });

    route("POST", api + "/projects", Access::Bearer,
          [this](const httplib::Request& req) -> Result<Reply> { return create_project(req); });

    route("GET", api + R"(/projects/([^/]+))", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      const json* project = store.find_project(req.matches[1]);
      if (!project) return fail(404, "Project not found: " + std::string(req.matches[1]));
      return Reply{200, *project};
    });

    route("GET", api + "/domains", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      const std::string project_id = req.get_param_value("project_id");
      std::lock_guard lock(store.mu);
      if (!project_id.empty() && !store.find_project(project_id)) return fail(404, "Project not found: " + project_id);
      json list = json::array();
      for (const auto& d : store.domains)
        if (project_id.empty() || d["project_id"] == project_id) list.push_back(d);
      return Reply{200, {{"domains", list}}};
    });

    route("GET", api + "/migrations/database", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      const std::string project_id = req.get_param_value("project_id");
      const std::string environment = req.get_param_value("environment");
      if (project_id.empty()) return fail(400, "Missing query parameter: project_id");
      if (environment != "production" && environment != "staging")
        return fail(400, "Query parameter environment must be production or staging");
      std::lock_guard lock(store.mu);
      if (!store.find_project(project_id)) return fail(404, "Project not found: " + project_id);
      const auto it = store.databases.find(project_id + "|" + environment);
      return Reply{200, {{"database", it == store.databases.end() ? json(nullptr) : it->second}}};
    });

    route("GET", api + "/deployments", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      auto limit = int_param(req, "limit", 1, 100, 20);
      if (!limit) return std::unexpected(limit.error());
      const std::string project_id = req.get_param_value("project_id");
      std::lock_guard lock(store.mu);
      json list = json::array();
      for (const Deployment* d : store.newest_deployments(project_id, static_cast<std::size_t>(*limit)))
        list.push_back(d->to_json());
      return Reply{200, {{"deployments", list}}};
    });

    route("POST", api + "/deployments/deploy-commit", Access::Bearer,
          [this](const httplib::Request& req) -> Result<Reply> { return deploy_commit(req); });

    route("GET", api + R"(/deployments/([^/]+))", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      const Deployment* d = store.find_deployment(req.matches[1]);
      if (!d) return fail(404, "Deployment not found: " + std::string(req.matches[1]));
      return Reply{200, {{"deployment", d->to_json()}}};
    });

    route("GET", api + R"(/deployments/([^/]+)/events)", Access::Bearer,
          [this](const httplib::Request& req) -> Result<Reply> {
            auto since = int_param(req, "since", 0, 1'000'000'000'000LL, 0);
            if (!since) return std::unexpected(since.error());
            std::lock_guard lock(store.mu);
            const Deployment* d = store.find_deployment(req.matches[1]);
            if (!d) return fail(404, "Deployment not found: " + std::string(req.matches[1]));
            json events = json::array();
            long long last = d->last_seq;
            for (const auto& e : d->events) {
              if (e.seq <= *since) continue;
              if (events.size() >= kMaxEventsPerReply) break;
              events.push_back(e.to_json());
              last = e.seq;
            }
            return Reply{200, {{"events", events}, {"last_seq", last}, {"status", d->status}}};
          });

    route("POST", api + R"(/deployments/([^/]+)/cancel)", Access::Bearer,
          [this](const httplib::Request& req) -> Result<Reply> {
            std::lock_guard lock(store.mu);
            Deployment* d = store.find_deployment(req.matches[1]);
            if (!d) return fail(404, "Deployment not found: " + std::string(req.matches[1]));
            if (!cancel_deployment(store, *d, Clock::now()))
              return fail(
                  409, "Deployment #" + std::to_string(d->deployment_number) + " is not running (" + d->status + ")");
            return Reply{200, {{"success", true}, {"deployment", d->to_json()}}};
          });

    route("POST", api + R"(/deployments/([^/]+)/rollback)", Access::Bearer,
          [this](const httplib::Request& req) -> Result<Reply> { return rollback(req); });

    route("GET", api + "/deployment/steps", Access::Bearer, [](const httplib::Request&) -> Result<Reply> {
      return Reply{200, catalogue_json()};
    });

    route("GET", api + "/monitoring/servers-summary", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      return Reply{200, {{"servers", store.servers}}};
    });

    route("GET", api + "/monitoring/server-metrics", Access::Bearer,
          [this](const httplib::Request& req) -> Result<Reply> {
            auto range = range_param(req);
            if (!range) return std::unexpected(range.error());
            const std::string id = req.get_param_value("server_id");
            if (id.empty()) return fail(400, "Missing query parameter: server_id");
            std::lock_guard lock(store.mu);
            for (const auto& s : store.servers)
              if (s["id"] == id) return Reply{200, server_metrics(s, *range, Clock::now())};
            return fail(404, "Server not found: " + id);
          });

    route("GET", api + "/monitoring/requests", Access::Bearer, [](const httplib::Request& req) -> Result<Reply> {
      auto range = range_param(req);
      if (!range) return std::unexpected(range.error());
      return Reply{200, request_series(*range, Clock::now())};
    });

    route("GET", api + "/monitoring/errors", Access::Bearer, [](const httplib::Request& req) -> Result<Reply> {
      auto range = range_param(req);
      if (!range) return std::unexpected(range.error());
      return Reply{200, error_series(*range, Clock::now())};
    });

    route("GET", api + "/monitoring/top-endpoints", Access::Bearer, [](const httplib::Request& req) -> Result<Reply> {
      auto range = range_param(req);
      if (!range) return std::unexpected(range.error());
      return Reply{200, {{"endpoints", top_endpoints(*range)}}};
    });

    route("GET", api + "/logs", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
      auto limit = int_param(req, "limit", 1, 1000, 200);
      if (!limit) return std::unexpected(limit.error());
      const std::string level = to_lower(req.get_param_value("level"));
      const std::string search = to_lower(req.get_param_value("search"));
      std::lock_guard lock(store.mu);
      json list = json::array();
      for (const auto& e : store.platform_log) {
        if (list.size() >= static_cast<std::size_t>(*limit)) break;
        if (!level.empty() && level != "all" && e["level"] != level) continue;
        if (!search.empty() && to_lower(e["message"].get<std::string>()).find(search) == std::string::npos &&
            to_lower(e.value("category", "")).find(search) == std::string::npos)
          continue;
        list.push_back(e);
      }
      return Reply{200, {{"logs", list}}};
    });

    // The links the app opens in the browser land here.
    http.Get(R"(/dashboard(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          "<!doctype html><title>Torvex dashboard</title><h1>Torvex web dashboard</h1><p>Development "
          "substitute for " +
              req.path + "</p>",
          "text/html");
    });
  }

  bool branch_known(const json& project, const std::string& branch) const {
    if (branch == project["default_branch"] || branch == "main") return true;
    for (const auto& d : store.domains)
      if (d["project_id"] == project["id"])
        for (const auto& b : d["branches"])
          if (b["branch"] == branch) return true;
    return false;
  }

  Result<Reply> deploy_commit(const httplib::Request& req) {
    auto body = parse_object(req.body, false);
    if (!body) return std::unexpected(body.error());
    auto project_id = require_text(*body, "project_id");
    if (!project_id) return std::unexpected(project_id.error());
    auto domain_id = require_text(*body, "domain_id");
    if (!domain_id) return std::unexpected(domain_id.error());
    auto branch = require_text(*body, "branch");
    if (!branch) return std::unexpected(branch.error());
    auto sha = require_text(*body, "commit_sha");
    if (!sha) return std::unexpected(sha.error());
    if (sha->size() < 7 || sha->size() > 40 || !is_hex(*sha))
      return fail(400, "Field commit_sha must be a commit hash (7 to 40 lower-case hex digits)");

    std::lock_guard lock(store.mu);
    if (pipeline.active() >= kMaxRunning) return fail(429, "Too many deployments in progress; try again later");
    const json* project = store.find_project(*project_id);
    if (!project) return fail(404, "Project not found: " + *project_id);
    const json* domain = store.find_domain(*domain_id);
    if (!domain || (*domain)["project_id"] != *project_id)
      return fail(404, "Domain " + *domain_id + " not found in project " + *project_id);

    std::string message = "Deploy " + sha->substr(0, 7);
    if (const auto it = store.commits.find(*project_id); it != store.commits.end())
      for (const auto& c : it->second)
        if (c["sha"].get<std::string>().starts_with(*sha)) message = c["commit"]["message"];

    Deployment& d = store.create_deployment(*project, *domain, *branch, *sha, message, Clock::now());
    PlanInput in = plan_input_for(store, d, step_ms);
    ++store.deployments_created;
    in.will_fail =
        sha->starts_with("fa11") || (options.fail_every > 0 && store.deployments_created % options.fail_every == 0);
    if (store.fail_next > 0) {
      --store.fail_next;
      in.will_fail = true;
    }
    auto plan = make_plan(d, in);
    apply_action(store, d, plan.front(), d.created_at);
    pipeline.run(d.id, std::move(plan), 1);
    store.add_log("info", "deploy",
                  "Deployment #" + std::to_string(d.deployment_number) + " of " + d.project_name + " queued (" +
                      d.branch + " @ " + d.commit_sha.substr(0, 7) + ")",
                  d.created_at);
    return Reply{201, {{"deployment_id", d.id}, {"deployment", d.to_json()}}};
  }

  Result<Reply> rollback(const httplib::Request& req) {
    auto body = parse_object(req.body, true);
    if (!body) return std::unexpected(body.error());
    auto note = optional_text(*body, "note");
    if (!note) return std::unexpected(note.error());

    std::lock_guard lock(store.mu);
    if (pipeline.active() >= kMaxRunning) return fail(429, "Too many deployments in progress; try again later");
    const Deployment* target = store.find_deployment(req.matches[1]);
    if (!target) return fail(404, "Deployment not found: " + std::string(req.matches[1]));
    if (target->status != "success")
      return fail(409, "Only a successful deployment can be rolled back to (#" +
                           std::to_string(target->deployment_number) + " is " + target->status + ")");
    const json* project = store.find_project(target->project_id);
    const json* domain = store.find_domain(target->domain_id);
    if (!project || !domain) return fail(409, "The deployment's project or domain no longer exists");
    const Deployment copy = *target;  // create_deployment may move records

    Deployment& d =
        store.create_deployment(*project, *domain, copy.branch, copy.commit_sha, copy.commit_message, Clock::now());
    d.rollback_of = copy.id;
    PlanInput in = plan_input_for(store, d, step_ms);
    in.rollback = true;
    in.release_number = copy.deployment_number;
    auto plan = make_plan(d, in);
    apply_action(store, d, plan.front(), d.created_at);
    pipeline.run(d.id, std::move(plan), 1);
    store.add_log("info", "deploy",
                  "Rollback of " + d.project_name + " to #" + std::to_string(copy.deployment_number) + " started" +
                      (note->empty() ? std::string() : ": " + *note),
                  d.created_at);
    return Reply{201, {{"deployment_id", d.id}, {"deployment", d.to_json()}}};
  }

  Result<Reply> create_project(const httplib::Request& req) {
    auto body = parse_object(req.body, false);
    if (!body) return std::unexpected(body.error());
    auto owner = require_text(*body, "github_owner");
    if (!owner) return std::unexpected(owner.error());
    auto repo = require_text(*body, "github_repo");
    if (!repo) return std::unexpected(repo.error());
    auto name = require_text(*body, "name", false);
    if (!name) return std::unexpected(name.error());
    if (name->find_first_not_of(" \t\r\n") == std::string::npos) return fail(400, "Project name must not be blank");
    if (name->size() > 200) return fail(400, "Project name is too long (200 characters at most)");
    auto branch = optional_text(*body, "default_branch");
    if (!branch) return std::unexpected(branch.error());
    auto auto_deploy = optional_bool(*body, "auto_deploy", false);
    if (!auto_deploy) return std::unexpected(auto_deploy.error());

    std::lock_guard lock(store.mu);
    if (!store.github_connected) return fail(400, "GitHub is not connected");
    const bool repo_known = std::any_of(store.repositories.begin(), store.repositories.end(),
                                        [&](const json& r) { return r["owner"] == *owner && r["name"] == *repo; });
    if (!repo_known) return fail(404, "Repository not found: " + *owner + "/" + *repo);
    if (store.projects.size() >= kMaxProjects) return fail(409, "Project limit reached");

    const auto now = Clock::now();
    const std::string id = std::to_string(store.next_project_id++);
    json project = {{"id", id},
                    {"name", *name},
                    {"github_owner", *owner},
                    {"github_repo", *repo},
                    {"default_branch", *branch},
                    {"auto_deploy", *auto_deploy},
                    {"created_at", iso_time(now)}};
    const std::string deploy_branch = branch->empty() ? "main" : *branch;
    json domain = {{"id", std::to_string(store.next_domain_id++)},
                   {"project_id", id},
                   {"domain", slug_of(*name) + "-" + id + ".torvex.app"},
                   {"status", "active"},
                   {"health_status", "healthy"},
                   {"is_primary", true},
                   {"ssl_status", "valid"},
                   {"branches", json::array({{{"id", std::to_string(store.next_domain_id + 1000)},
                                              {"branch", deploy_branch},
                                              {"auto_deploy", *auto_deploy},
                                              {"server", {{"name", "web-1"}, {"type", "vps"}}}}})}};
    store.projects.insert(store.projects.begin(), project);
    store.domains.push_back(domain);
    // The repository's history, as far as we know it.
    json commits = json::array();
    for (const auto& p : store.projects)
      if (p["github_owner"] == *owner && p["github_repo"] == *repo && p["id"] != id) commits = store.commits[p["id"]];
    if (commits.empty())
      commits.push_back({{"sha", fake_sha(*owner + "/" + *repo)},
                         {"commit",
                          {{"message", "Initial commit\n\nCreated from the repository template."},
                           {"author",
                            {{"name", "Robin Vale"},
                             {"email", "robin@acme.dev"},
                             {"date", iso_time(now - std::chrono::hours(30))}}}}}});
    store.commits[id] = commits;
    store.add_log("info", "projects", "Project " + *name + " created from " + *owner + "/" + *repo, now);
    return Reply{201, {{"project", project}, {"domains", json::array({domain})}}};
  }

  // ---- admin API --------------------------------------------------------------------------------

  void routes_admin() {
    route("GET", "/__admin/health", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      std::lock_guard lock(store.mu);
      return Reply{200, {{"ok", true}, {"port", port}, {"active_pipelines", pipeline.active()}, {"step_ms", step_ms}}};
    });

    route("POST", "/__admin/faults", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto body = parse_object(req.body, false);
      if (!body) return std::unexpected(body.error());
      auto fault = faults.add(*body);
      if (!fault) return std::unexpected(fault.error());
      return Reply{201, fault->to_json()};
    });
    route("GET", "/__admin/faults", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      return Reply{200, {{"faults", faults.list()}}};
    });
    route("DELETE", "/__admin/faults", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      faults.clear();
      return Reply{204, nullptr};
    });
    route("DELETE", R"(/__admin/faults/(\d+))", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto id = parse_int(req.matches[1].str(), 0, 1'000'000'000LL);
      if (!id || !faults.remove(*id)) return fail(404, "No such fault");
      return Reply{204, nullptr};
    });

    route("POST", "/__admin/chaos", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto body = parse_object(req.body, false);
      if (!body) return std::unexpected(body.error());
      const auto seed = body->find("seed");
      if (seed == body->end() || seed->is_null()) return fail(400, "Missing field: seed");
      if (!seed->is_number_integer() || seed->get<long long>() < 0 || seed->get<long long>() > kMaxChaosSeed)
        return fail(400, "Field seed must be a whole number from 0 to " + std::to_string(kMaxChaosSeed));
      chaos.start(seed->get<std::uint64_t>());
      return Reply{200, chaos.state()};
    });
    route("DELETE", "/__admin/chaos", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      chaos.stop();
      return Reply{200, chaos.state()};
    });
    route("GET", "/__admin/chaos", Access::Admin,
          [this](const httplib::Request&) -> Result<Reply> { return Reply{200, chaos.state()}; });

    route("GET", "/__admin/requests", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto since = int_param(req, "since", 0, 1'000'000'000'000LL, 0);
      if (!since) return std::unexpected(since.error());
      std::string method = req.get_param_value("method");
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      json list = requests.list(*since, method, req.get_param_value("path"));
      const long long last = list.empty() ? *since : list.back()["id"].get<long long>();
      return Reply{200, {{"requests", list}, {"last_id", last}}};
    });
    route("DELETE", "/__admin/requests", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      requests.clear();
      return Reply{204, nullptr};
    });

    route("POST", "/__admin/reset", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      faults.clear();
      if (options.chaos_seed)
        chaos.start(*options.chaos_seed);
      else
        chaos.stop();
      requests.clear();
      auth.reset();
      std::lock_guard lock(store.mu);
      pipeline.clear();
      reset_store();
      return Reply{200, {{"ok", true}}};
    });

    route("POST", "/__admin/tokens", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto body = parse_object(req.body, true);
      if (!body) return std::unexpected(body.error());
      std::optional<std::chrono::milliseconds> ttl;
      if (body->contains("ttl_ms")) {
        if (!(*body)["ttl_ms"].is_number_integer() || (*body)["ttl_ms"].get<long long>() < 0)
          return fail(400, "Field ttl_ms must be a whole number of milliseconds");
        ttl = std::chrono::milliseconds((*body)["ttl_ms"].get<long long>());
      }
      return Reply{201, {{"token", auth.issue(ttl)}, {"user", auth.account().to_json()}}};
    });

    route("POST", "/__admin/web-session", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto body = parse_object(req.body, true);
      if (!body) return std::unexpected(body.error());
      auto email = optional_text(*body, "email", auth.account().email);
      if (!email) return std::unexpected(email.error());
      auto with_token = optional_bool(*body, "with_token", true);
      if (!with_token) return std::unexpected(with_token.error());
      const std::string cookie = auth.open_web_session(*email, *with_token);
      const auto session = auth.web_session(cookie);
      return Reply{201,
                   {{"cookie_name", kSessionCookie},
                    {"cookie_value", cookie},
                    {"cookie", std::string(kSessionCookie) + "=" + cookie},
                    {"path", "/bralen"},
                    {"token", session && !session->token.empty() ? json(session->token) : json(nullptr)}}};
    });
    route("DELETE", "/__admin/web-session", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
      auth.close_web_sessions();
      return Reply{204, nullptr};
    });
    // For a browser under test: visiting this page leaves it signed in to the sign-in service.
    http.Get("/__admin/web-session/start", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string email = req.has_param("email") ? req.get_param_value("email") : auth.account().email;
      const bool with_token = req.get_param_value("with_token") != "0";
      std::string same_site = req.has_param("samesite") ? req.get_param_value("samesite") : "Lax";
      if (same_site != "Lax" && same_site != "Strict" && same_site != "None") same_site = "Lax";
      const bool secure = req.get_param_value("secure") == "1";
      const std::string cookie = auth.open_web_session(email, with_token);
      res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + cookie +
                                       "; Path=/bralen; HttpOnly; SameSite=" + same_site + (secure ? "; Secure" : ""));
      res.set_content("<!doctype html><title>Signed in</title><p>Signed in to Bralen as " + email + "</p>",
                      "text/html");
    });

    route("POST", "/__admin/state", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
      auto body = parse_object(req.body, true);
      if (!body) return std::unexpected(body.error());
      std::lock_guard lock(store.mu);
      if (body->contains("github_connected")) {
        if (!(*body)["github_connected"].is_boolean()) return fail(400, "Field github_connected must be a boolean");
        store.github_connected = (*body)["github_connected"];
      }
      if (body->contains("subscription")) {
        if (!(*body)["subscription"].is_object() && !(*body)["subscription"].is_null())
          return fail(400, "Field subscription must be an object or null");
        store.subscription = (*body)["subscription"];
      }
      if (body->contains("step_ms")) {
        if (!(*body)["step_ms"].is_number_integer() || (*body)["step_ms"] < 1 || (*body)["step_ms"] > 600000)
          return fail(400, "Field step_ms must be a whole number from 1 to 600000");
        step_ms = (*body)["step_ms"];
      }
      if (body->contains("fail_next")) {
        if (!(*body)["fail_next"].is_number_integer() || (*body)["fail_next"] < 0)
          return fail(400, "Field fail_next must be a whole number");
        store.fail_next = (*body)["fail_next"];
      }
      if (body->contains("fail_step")) {
        if (!(*body)["fail_step"].is_string()) return fail(400, "Field fail_step must be a step key");
        const std::string key = (*body)["fail_step"];
        const bool known = std::any_of(step_catalogue().begin(), step_catalogue().end(),
                                       [&](const Step& s) { return key == s.key && key != "queue.wait"; });
        if (!known) return fail(400, "Field fail_step must be a step key of the catalogue (not queue.wait)");
        store.fail_step = key;
      }
      return Reply{200,
                   {{"github_connected", store.github_connected},
                    {"subscription", store.subscription},
                    {"step_ms", step_ms},
                    {"fail_next", store.fail_next},
                    {"fail_step", store.fail_step}}};
    });
  }

  // Back to the seeded account; the caller holds store.mu.
  void reset_store() {
    store.projects = json::array();
    store.domains = json::array();
    store.servers = json::array();
    store.repositories = json::array();
    store.commits.clear();
    store.databases.clear();
    store.deployments.clear();
    store.deployment_numbers.clear();
    store.platform_log.clear();
    store.next_deployment_id = 1001;
    store.next_order = 1;
    store.next_log_id = 1;
    store.deployments_created = 0;
    store.fail_next = 0;
    store.fail_step = "build.test";
    step_ms = options.step_ms;
    seed_store(store, &pipeline, options, Clock::now());
  }
};

DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DevServer::~DevServer() = default;

int DevServer::bind() {
  if (impl_->options.port == 0)
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  else
    impl_->port = impl_->http.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1;
  return impl_->port;
}

bool DevServer::listen() { return impl_->http.listen_after_bind(); }

void DevServer::stop() { impl_->http.stop(); }

}  // namespace devserver
