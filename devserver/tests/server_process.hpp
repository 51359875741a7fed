// Runs the real torvex-devserver as a child process on a free port, for tests.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace devserver_test {

using json = nlohmann::json;

class ServerProcess {
 public:
  // Starts the server with `--port 0` plus `args` and waits for its "listening" line (http or
  // https).
  explicit ServerProcess(std::vector<std::string> args = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Everything the server has printed so far.
  std::string output() const;
  // Sends SIGTERM and waits; returns the exit status.
  int stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};

// A JSON client for one server, with an optional bearer token.
struct Api {
  explicit Api(int port);
  httplib::Client http;
  std::string token;

  httplib::Result get(const std::string& path, httplib::Headers extra = {});
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers extra = {});
  httplib::Result del(const std::string& path);
  // Parses a body, failing the test when it is not JSON.
  static json body(const httplib::Result& r);

  std::string sign_in(const std::string& email = "demo@torvex.dev", const std::string& password = "torvex-demo");
};

}  // namespace devserver_test
