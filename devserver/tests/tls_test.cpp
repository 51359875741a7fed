// The devserver over HTTPS (--tls-cert, --tls-key) with certificates from a test authority made
// for the run by e2e/tls/make-certs.sh: the same API behind TLS, kept connections that outlast
// httplib's default 5 s idle limit, the request log telling TLS requests and their connection
// apart, and certificates that cannot be used refused at start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <thread>

#include "server_process.hpp"

using namespace devserver_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class DevserverTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/torvex-devserver-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    certs_ = new fs::path(tmpl);
    const std::string command = "bash '" TORVEX_MAKE_CERTS "' '" + certs_->string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    if (certs_) fs::remove_all(*certs_);
    delete certs_;
    certs_ = nullptr;
  }
  static std::string file(const std::string& name) { return (*certs_ / name).string(); }

  // A client of the server at `port` that trusts the test authority only and checks the name.
  static std::unique_ptr<httplib::SSLClient> client(int port) {
    auto c = std::make_unique<httplib::SSLClient>("localhost", port);
    c->set_ca_cert_path(file("ca.crt").c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    c->set_read_timeout(20, 0);
    c->set_connection_timeout(5, 0);
    return c;
  }

  // The request log, fetched over a connection of its own (admin requests are not logged).
  static json request_log(int port) {
    auto admin = client(port);
    auto r = admin->Get("/__admin/requests");
    EXPECT_TRUE(r) << httplib::to_string(r.error());
    return r ? json::parse(r->body)["requests"] : json::array();
  }

  // Runs the devserver with `args` and returns its exit status and what it wrote.
  static std::pair<int, std::string> run_to_exit(std::vector<std::string> args) {
    const std::string out = (*certs_ / "out.txt").string();
    std::string command = "'" TORVEX_DEVSERVER_PATH "' --port 0";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  static fs::path* certs_;
};
fs::path* DevserverTls::certs_ = nullptr;

TEST_F(DevserverTls, ServesTheApiOverTlsOnKeptConnections) {
  ServerProcess server({"--tls-cert", file("server.crt"), "--tls-key", file("server.key"), "--no-live-seed"});
  EXPECT_NE(server.output().find("listening on https://127.0.0.1:" + std::to_string(server.port())), std::string::npos)
      << server.output();

  auto api = client(server.port());
  auto login = api->Post("/bralen/api/auth/login",
                        json{{"email", "demo@torvex.dev"}, {"password", "torvex-demo"}, {"app", "torvex"}}.dump(),
                        "application/json");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  ASSERT_EQ(login->status, 200);
  const httplib::Headers bearer = {{"Authorization", "Bearer " + json::parse(login->body)["accessToken"].get<std::string>()}};
  auto boot = api->Get("/backend/api/bootstrap", bearer);
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->status, 200);
  EXPECT_FALSE(json::parse(boot->body)["projects"].empty());

  // Idle for longer than httplib's default 5 s: the connection is still there for the next poll.
  std::this_thread::sleep_for(6500ms);
  auto later = api->Get("/backend/api/deployments?limit=20", bearer);
  ASSERT_TRUE(later) << httplib::to_string(later.error());
  EXPECT_EQ(later->status, 200);

  const json log = request_log(server.port());
  ASSERT_EQ(log.size(), 3u) << log.dump();
  std::set<int> ports;
  for (const auto& entry : log) {
    EXPECT_EQ(entry["tls"], "TLSv1.3") << entry.dump();
    ports.insert(entry["client_port"].get<int>());
  }
  EXPECT_EQ(ports.size(), 1u) << "the three requests came on one connection: " << log.dump();

  // The port speaks TLS only: a plain HTTP request gets no HTTP reply.
  httplib::Client plain("127.0.0.1", server.port());
  plain.set_read_timeout(5, 0);
  EXPECT_FALSE(plain.Get("/backend/api/version"));

  // A client that does not trust the test authority refuses the server.
  httplib::SSLClient stranger("localhost", server.port());
  stranger.enable_server_certificate_verification(true);
  stranger.set_ca_cert_path(file("other-ca.crt").c_str());
  auto untrusted = stranger.Get("/backend/api/version");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), httplib::Error::SSLServerVerification);

  // Stopping with a kept connection still open is prompt and clean.
  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DevserverTls, PlainHttpLogsNoTls) {
  ServerProcess server({"--no-live-seed"});
  Api api(server.port());
  ASSERT_TRUE(api.get("/backend/api/version"));
  const json log = Api::body(api.get("/__admin/requests"))["requests"];
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]["tls"].is_null());
  EXPECT_GT(log[0]["client_port"].get<int>(), 0);
}

TEST_F(DevserverTls, RefusesCertificatesItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--tls-cert", file("server.crt")}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", file("server.key")}, "--tls-cert and --tls-key go together"},
      {{"--tls-cert", file("missing.crt"), "--tls-key", file("server.key")}, "cannot serve HTTPS with certificate"},
      {{"--tls-cert", file("server.crt"), "--tls-key", file("expired.key")}, "cannot serve HTTPS with certificate"},
      {{"--tls-cert", file("server.key"), "--tls-key", file("server.key")}, "cannot serve HTTPS with certificate"},
  };
  for (const auto& c : cases) {
    const auto [status, out] = run_to_exit(c.args);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
