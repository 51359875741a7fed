// The server's state and the plumbing its route groups share. Each group of routes is in a file
// of its own (routes_*.cpp); server.cpp installs the hooks and wires the groups in.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "auth.hpp"
#include "faults.hpp"
#include "pipeline.hpp"
#include "server.hpp"

namespace devserver {

struct Reply {
  int status = 200;
  json body;  // null: no body (204)
};

enum class Access { Open, Bearer, Admin };

std::string bearer_of(const httplib::Request& req);
Result<long long> int_param(const httplib::Request& req, const char* name, long long lo, long long hi,
                            long long fallback);

struct DevServer::Impl {
  Options options;
  Store store;
  Pipeline pipeline{store};
  Auth auth;
  Faults faults;
  Chaos chaos;
  RequestLog requests;
  std::string tls_error;  // why the certificate or key could not be used; empty when fine
  // Plain HTTP, or HTTPS (httplib::SSLServer) when the options name a certificate and key.
  std::unique_ptr<httplib::Server> server;
  httplib::Server& http;
  std::mutex out_mu;
  int port = -1;
  int step_ms;  // guarded by store.mu; admin may change it

  explicit Impl(Options o);

  void print(const std::string& line);

  // ---- plumbing (server.cpp) ----------------------------------------------------------------

  static void add_cors(const httplib::Request& req, httplib::Response& res);
  static void send_json(httplib::Response& res, int status, const json& body);
  static json error_body(const std::string& message, bool bralen);
  void install_hooks();
  bool inject_fault(const httplib::Request& req, httplib::Response& res);

  using Handler = std::function<Result<Reply>(const httplib::Request&)>;

  void route(const std::string& method, const std::string& pattern, Access access, Handler handler);

  // ---- route groups, a file each -------------------------------------------------------------

  void routes_signin();       // routes_signin.cpp
  void routes_projects();     // routes_projects.cpp
  void routes_deployments();  // routes_deployments.cpp
  void routes_monitoring();   // routes_monitoring.cpp
  void routes_admin();        // routes_admin.cpp

  bool branch_known(const json& project, const std::string& branch) const;
  Result<Reply> create_project(const httplib::Request& req);
  Result<Reply> deploy_commit(const httplib::Request& req);
  Result<Reply> rollback(const httplib::Request& req);
  // Back to the seeded account; the caller holds store.mu.
  void reset_store();
};

}  // namespace devserver
