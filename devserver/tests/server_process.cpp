/*
 * Launches a devserver as a child process for tests and wraps HTTP calls to it. The constructor
 * forks, sends the child's output to a temporary file and polls that file until a line gives the
 * port; the destructor stops the child and deletes the file. The request helpers pass their
 * headers through one function that adds the bearer token, which a successful sign-in stores for
 * later calls.
 */
#include "server_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace devserver_test {

ServerProcess::ServerProcess(std::vector<std::string> args) {
  char tmpl[] = "/tmp/torvex-devserver-test-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  log_path_ = tmpl;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // log.
    std::vector<std::string> all = {TORVEX_DEVSERVER_PATH, "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer to the strings in all, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  close(fd);
  static const std::regex listening(R"(listening on https?://127\.0\.0\.1:(\d+))");
  // 200 tries 50 ms apart give the server about 10 s to start.
  for (int i = 0; i < 200; ++i) {
    std::smatch m;
    const std::string out = output();
    if (std::regex_search(out, m, listening)) {
      port_ = std::stoi(m[1]);
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("devserver exited early: " + out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("devserver did not report listening: " + output());
}

ServerProcess::~ServerProcess() {
  stop();
  std::remove(log_path_.c_str());
}

std::string ServerProcess::output() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int ServerProcess::stop() {
  // Returns -1 once the child is reaped, so the destructor may follow an explicit stop.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // Allows about 5 s before SIGKILL. A child that ends in time yields its raw wait status, to be
  // read with WIFEXITED and WEXITSTATUS.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

Api::Api(int port) : http("127.0.0.1", port) {
  http.set_read_timeout(20, 0);
  http.set_connection_timeout(5, 0);
}

static httplib::Headers with_auth(const std::string& token, httplib::Headers extra) {
  // An Authorization header from the caller wins over the stored token.
  if (!token.empty() && extra.find("Authorization") == extra.end()) extra.emplace("Authorization", "Bearer " + token);
  return extra;
}

httplib::Result Api::get(const std::string& path, httplib::Headers extra) {
  return http.Get(path, with_auth(token, std::move(extra)));
}

httplib::Result Api::post(const std::string& path, const std::string& body, httplib::Headers extra) {
  return http.Post(path, with_auth(token, std::move(extra)), body, "application/json");
}

httplib::Result Api::del(const std::string& path) { return http.Delete(path, with_auth(token, {})); }

json Api::body(const httplib::Result& r) {
  if (!r) {
    ADD_FAILURE() << "no reply: " << httplib::to_string(r.error());
    return json();
  }
  json j = json::parse(r->body, nullptr, false);
  if (j.is_discarded()) ADD_FAILURE() << "reply is not JSON: " << r->body;
  return j;
}

std::string Api::sign_in(const std::string& email, const std::string& password) {
  auto r = post("/bralen/api/auth/login", json{{"email", email}, {"password", password}, {"app", "torvex"}}.dump());
  if (!r || r->status != 200) {
    ADD_FAILURE() << "sign-in failed";
    return {};
  }
  token = body(r)["accessToken"].get<std::string>();
  return token;
}

}  // namespace devserver_test
