// End-to-end tests of the substitute backend: each starts the real executable on a free port
// and goes over HTTP, as the app and the browser tests do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "server_process.hpp"

using namespace devserver_test;
using namespace std::chrono_literals;

namespace {

// Drives a running server over HTTP and checks its replies, from sign-in and deployments to
// injected faults, CORS, tokens and malformed requests. The fixture starts one server per test
// suite and resets it through the admin API before each test, so tests share a process but not the
// data they leave behind. A typical test signs in, takes a commit hash from the server's own list,
// starts a deployment with it and polls the events until the deployment ends. Tests that need
// another pace or a failure set it through admin routes first, since the deployment starts moving
// as soon as it is created. The last test stands apart from the fixture and starts its own
// processes, because it checks start-up refusals and exit codes.
const std::string kApi = "/backend/api";

// What follow() gathered. The status stays empty when a request failed or the time ran out, so a
// caller's comparison with "success" or "failed" then fails as well. The extra request after the
// finish adds to events but is not counted in polls.
struct FollowResult {
  std::string status;
  std::vector<json> events;
  int polls = 0;
};

// Follows a deployment's events with `since` until it leaves queued/building, as the detail screen does.
FollowResult follow(Api& api, const std::string& id, std::chrono::milliseconds poll = 15ms) {
  FollowResult out;
  // Zero asks for the events from the beginning. After each reply the cursor moves to that reply's
  // last_seq, so the next request asks only for what came later.
  long long cursor = 0;
  // Bounds the whole wait, so a stuck deployment fails the test instead of hanging it. The time is
  // checked between polls, so a poll already begun is allowed to end.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = api.get(kApi + "/deployments/" + id + "/events?since=" + std::to_string(cursor));
    EXPECT_TRUE(r && r->status == 200);
    // Leaves the loop rather than returning, so a failed request also reaches the "did not finish"
    // failure below, which names the deployment.
    if (!r || r->status != 200) break;
    const json body = Api::body(r);
    ++out.polls;
    for (const auto& e : body["events"]) out.events.push_back(e);
    EXPECT_GE(body["last_seq"].get<long long>(), cursor) << "last_seq went backwards";
    // The expectation above does not stop the loop. Taking the larger value keeps the cursor from
    // moving back, so one wrong last_seq is reported once and does not fetch old events again.
    cursor = std::max(cursor, body["last_seq"].get<long long>());
    const std::string status = body["status"];
    // Anything but these two counts as finished, so "success", "failed", "cancelled" and
    // "rolledback" all end the loop, and so would a status this test has never heard of.
    if (status != "queued" && status != "building") {
      // One more poll after the finish, like the detail screen: it must bring nothing new twice.
      auto last = api.get(kApi + "/deployments/" + id + "/events?since=" + std::to_string(cursor));
      // The json(...) around the array makes a copy that the loop itself keeps alive, so the loop
      // does not depend on how long the parsed reply lives. Events are appended without filtering:
      // if the server repeated one here, the caller's check for rising seq would catch it.
      for (const auto& e : json(Api::body(last)["events"])) out.events.push_back(e);
      out.status = status;
      return out;
    }
    std::this_thread::sleep_for(poll);
  }
  ADD_FAILURE() << "deployment " << id << " did not finish";
  return out;
}

// Starts a deployment and hands back the whole reply, from which callers take deployment_id and
// sometimes the deployment record. Without a reply the result is a null value, and turning its
// missing id into a string throws, which ends the calling test as failed. A status other than 201
// is recorded but the body is still returned.
json deploy(Api& api, const std::string& project, const std::string& domain, const std::string& sha,
            const std::string& branch = "main") {
  auto r =
      api.post(kApi + "/deployments/deploy-commit",
               json{{"project_id", project}, {"domain_id", domain}, {"branch", branch}, {"commit_sha", sha}}.dump());
  EXPECT_TRUE(r);
  if (!r) return json();
  EXPECT_EQ(r->status, 201) << r->body;
  return Api::body(r);
}

// Takes a hash the server itself lists for the project, so tests need no hard-coded commits. The
// index is the position in that list: the rollback test uses 2 and 0 to get its older and newer
// commit.
std::string commit_sha(Api& api, const std::string& project, size_t index) {
  return Api::body(api.get(kApi + "/github/commits?project_id=" + project))["commits"][index]["sha"];
}

// Fixture for tests that can share a server. The process belongs to the suite and the HTTP client
// to the single test. Fixtures derived from this one form suites of their own, so each of them
// starts and stops its own server through the same static pointer, one after another.
class DevserverTest : public ::testing::Test {
 protected:
  // Steps of 15 ms let a whole deployment finish quickly. Without the live seed no deployment is
  // in progress at the start, so those a test sees moving are the ones it created.
  static void SetUpTestSuite() { server_ = new ServerProcess({"--step-ms", "15", "--no-live-seed", "--quiet"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Resetting before the test rather than after it means that leftovers of a test that stopped
  // halfway cannot reach the next one. The fresh client holds no token, so each test begins signed
  // out. If the reset fails, the fatal assertion keeps the test body from running, and api_ is
  // never used while still null.
  void SetUp() override {
    Api admin(server_->port());
    ASSERT_EQ(admin.post("/__admin/reset", "")->status, 200);
    api_ = std::make_unique<Api>(server_->port());
  }
  Api& api() { return *api_; }
  int port() const { return server_->port(); }

  // Static because the suite-level set-up and tear-down run without a fixture object, while each
  // test gets a new one.
  static ServerProcess* server_;
  std::unique_ptr<Api> api_;
};
ServerProcess* DevserverTest::server_ = nullptr;

}  // namespace

// Walks the main path in the order a client takes it: sign in, load the account summary, read the
// step list, deploy, follow the events, then read the finished record. Each stage uses values from
// the one before, so a fatal assertion guards those whose failure would make the rest meaningless.
TEST_F(DevserverTest, SignInBootstrapDeployAndFollowToSuccess) {
  // Sign-in service: token, user record, who-am-I.
  auto login = api().post("/bralen/api/auth/login",
                          json{{"email", "Demo@Torvex.dev"}, {"password", "torvex-demo"}, {"app", "torvex"}}.dump());
  ASSERT_EQ(login->status, 200);
  const json session = Api::body(login);
  // From here on the client sends this token as its bearer token, to the sign-in service and to
  // the backend alike.
  api().token = session["accessToken"];
  for (const char* field : {"id", "email", "firstName", "lastName"})
    EXPECT_TRUE(session["user"].contains(field)) << field;
  // The sign-in above used capitals in the address, yet the account comes back in lower case, so
  // this also shows that letter case does not matter when signing in.
  EXPECT_EQ(Api::body(api().get("/bralen/api/auth/me"))["email"], "demo@torvex.dev");

  // Bootstrap: the account summary the connecting screen needs.
  const json boot = Api::body(api().get(kApi + "/bootstrap"));
  ASSERT_GE(boot["projects"].size(), 3u);
  ASSERT_GE(boot["domains"].size(), 3u);
  EXPECT_GE(boot["servers"].size(), 1u);
  EXPECT_TRUE(boot["subscription"]["slug"].is_string());
  for (const auto& p : boot["projects"])
    for (const char* field : {"id", "name", "github_owner", "github_repo"}) EXPECT_TRUE(p[field].is_string()) << field;

  // Steps: stages in order, the first "queued"; every step belongs to a stage.
  const json steps = Api::body(api().get(kApi + "/deployment/steps"));
  ASSERT_EQ(steps["stages"][0]["key"], "queued");
  std::set<std::string> stages;
  for (const auto& s : steps["stages"]) stages.insert(s["key"].get<std::string>());
  // A step pointing at an unlisted stage would have no place in a display grouped by stage, so the
  // stage keys are collected first and each step is looked up among them.
  for (const auto& s : steps["steps"]) EXPECT_TRUE(stages.contains(s["stage"].get<std::string>())) << s.dump();

  // Deploy: queued at first, with a number.
  const std::string sha = commit_sha(api(), "1", 0);
  const json created = deploy(api(), "1", "101", sha);
  const std::string id = created["deployment_id"];
  // Read from the creation reply and not from a later request: with 15 ms steps the deployment
  // could already be building by the time a second request arrived.
  EXPECT_EQ(created["deployment"]["status"], "queued");
  EXPECT_GT(created["deployment"]["deployment_number"].get<int>(), 0);
  const json listed = Api::body(api().get(kApi + "/deployments?limit=5"));
  EXPECT_EQ(listed["deployments"][0]["id"], id) << "a new deployment is listed first";

  // Events arrive once each, in rising order, and walk the steps to success.
  const FollowResult run = follow(api(), id);
  EXPECT_EQ(run.status, "success");
  // Starting at zero requires the first event to have a seq of at least 1. Numbers 1, 2, 3 pass,
  // while 1, 2, 2 fail at the third, which covers both repeats between polls and events out of
  // order. Gaps are allowed.
  long long previous = 0;
  std::set<std::string> types, levels;
  for (const auto& e : run.events) {
    EXPECT_GT(e["seq"].get<long long>(), previous) << "event repeated or out of order: " << e.dump();
    previous = e["seq"];
    types.insert(e["type"].get<std::string>());
    levels.insert(e["level"].get<std::string>());
  }
  EXPECT_EQ(run.events.front()["type"], "step.started");
  EXPECT_EQ(run.events.front()["step_key"], "queue.wait");
  for (const char* t : {"step.started", "step.completed", "log"}) EXPECT_TRUE(types.contains(t)) << t;
  EXPECT_GE(levels.size(), 3u);

  const json d = Api::body(api().get(kApi + "/deployments/" + id))["deployment"];
  EXPECT_EQ(d["status"], "success");
  EXPECT_EQ(d["commit_sha"], sha);
  EXPECT_EQ(d["deployment_url"], "https://shop.acme.dev");
  EXPECT_TRUE(d["build_completed_at"].is_string());
  // The log is searched for one phrase, so its other lines can change without breaking the test.
  EXPECT_NE(d["build_log"].get<std::string>().find("Deployment is live"), std::string::npos);
  EXPECT_NE(d["commit_message"].get<std::string>().find('\n'), std::string::npos) << "seeded messages are multi-line";
}

// Covers two ways to a failed deployment: a seeded commit that fails by itself, and the admin
// counter that makes a normal one fail.
TEST_F(DevserverTest, FailingCommitEndsFailedWithError) {
  api().sign_in();
  std::string failing;
  for (const auto& c : json(Api::body(api().get(kApi + "/github/commits?project_id=1"))["commits"]))
    if (c["sha"].get<std::string>().starts_with("fa11")) failing = c["sha"];
  // Commits that fail are recognised by a hash starting with "fa11". Stopping here when there is
  // none avoids deploying an empty hash, which would fail for a different reason.
  ASSERT_FALSE(failing.empty()) << "the seed has a commit that fails";
  const std::string id = deploy(api(), "1", "101", failing)["deployment_id"];
  const FollowResult run = follow(api(), id);
  EXPECT_EQ(run.status, "failed");
  bool step_failed = false;
  for (const auto& e : run.events) step_failed |= e["type"] == "step.failed";
  EXPECT_TRUE(step_failed);
  const json d = Api::body(api().get(kApi + "/deployments/" + id))["deployment"];
  EXPECT_FALSE(d["error_message"].get<std::string>().empty());
  // On a failed deployment the address field is absent, not null or empty, so clients have to test
  // for its presence.
  EXPECT_FALSE(d.contains("deployment_url"));

  // The admin counter makes an ordinary commit fail too, once.
  ASSERT_EQ(api().post("/__admin/state", R"({"fail_next": 1, "fail_step": "build.compile"})")->status, 200);
  const std::string sha = commit_sha(api(), "3", 0);
  // The first deployment uses up the single failure, and the second, with the same commit,
  // succeeds. follow() waits for the first to end before the second is created, so there is no
  // doubt which of them takes the failure.
  EXPECT_EQ(follow(api(), deploy(api(), "3", "105", sha)["deployment_id"]).status, "failed");
  EXPECT_EQ(follow(api(), deploy(api(), "3", "105", sha)["deployment_id"]).status, "success");
}

TEST_F(DevserverTest, CancelStopsARunningDeployment) {
  api().sign_in();
  // At 2000 ms a step the deployment is still in its early steps when the cancel arrives. At the
  // usual 15 ms it might finish first, and the cancel would then be refused.
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 2000})")->status, 200);
  const std::string id = deploy(api(), "1", "101", commit_sha(api(), "1", 0))["deployment_id"];
  auto r = api().post(kApi + "/deployments/" + id + "/cancel", "");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Api::body(r)["deployment"]["status"], "cancelled");
  // A second cancel is refused, and nothing moves it on afterwards.
  EXPECT_EQ(api().post(kApi + "/deployments/" + id + "/cancel", "")->status, 409);
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 15})")->status, 200);
  // With steps back at 15 ms, 100 ms is time for about six of them. A pipeline that went on after
  // the cancel would by now have changed the status or added events behind the cancellation, and
  // the two checks below look for exactly that.
  std::this_thread::sleep_for(100ms);
  const json events = Api::body(api().get(kApi + "/deployments/" + id + "/events?since=0"));
  EXPECT_EQ(events["status"], "cancelled");
  EXPECT_EQ(events["events"].back()["type"], "deployment.cancelled");
  EXPECT_EQ(api().post(kApi + "/deployments/unknown-id/cancel", "")->status, 404);
}

// A test slows the steps to catch a deploy in progress, then speeds them up for that very deploy
// to finish; and the other way round, a deploy under way can be held.
TEST_F(DevserverTest, ChangedStepTimeReachesTheDeploymentsUnderWay) {
  api().sign_in();
  const std::string sha = commit_sha(api(), "1", 0);

  // Ten minutes a step: without the change this deploy would take well over an hour.
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 600000})")->status, 200);
  const std::string slow = deploy(api(), "1", "101", sha)["deployment_id"];
  // Sent while the deployment is already waiting in a ten-minute step. A server that fixed the
  // length of a step when it began would leave that first wait in place, and follow() would run
  // out of time.
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 15})")->status, 200);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(follow(api(), slow).status, "success");
  // Tighter than the 30 s that follow() allows, so a deployment that speeds up only after a long
  // delay still fails.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Steps of 200 ms would end this one within about two seconds; held at ten minutes a step, it is
  // still under way after three.
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 200})")->status, 200);
  const std::string held = deploy(api(), "1", "101", sha)["deployment_id"];
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 600000})")->status, 200);
  std::this_thread::sleep_for(3s);
  const std::string status = Api::body(api().get(kApi + "/deployments/" + held))["deployment"]["status"];
  EXPECT_TRUE(status == "queued" || status == "building") << status;
  // Releasing it and seeing it succeed proves that the deployment was only held, not broken, by
  // the change.
  ASSERT_EQ(api().post("/__admin/state", R"({"step_ms": 15})")->status, 200);
  EXPECT_EQ(follow(api(), held).status, "success");
}

// Builds a history of two successful deployments on one domain, then rolls back to the first. Each
// must finish before the next step, since only a successful deployment can be rolled back to and
// the second has to be live to be replaced.
TEST_F(DevserverTest, RollbackCreatesADeploymentThatGoesLive) {
  api().sign_in();
  const std::string sha_old = commit_sha(api(), "1", 2), sha_new = commit_sha(api(), "1", 0);
  const std::string target = deploy(api(), "1", "101", sha_old)["deployment_id"];
  ASSERT_EQ(follow(api(), target).status, "success");
  const std::string live = deploy(api(), "1", "101", sha_new)["deployment_id"];
  ASSERT_EQ(follow(api(), live).status, "success");

  auto r = api().post(kApi + "/deployments/" + target + "/rollback", "");
  ASSERT_EQ(r->status, 201) << r->body;
  const std::string rollback = Api::body(r)["deployment_id"];
  // A rollback is a new deployment with its own id. It carries the old commit and points to its
  // source through rollback_of, while the source record stays as it was.
  EXPECT_NE(rollback, target);
  EXPECT_EQ(follow(api(), rollback).status, "success");
  const json d = Api::body(api().get(kApi + "/deployments/" + rollback))["deployment"];
  EXPECT_EQ(d["commit_sha"], sha_old);
  EXPECT_EQ(d["rollback_of"], target);
  // Checked after the rollback has succeeded, when the deployment it replaced is marked
  // "rolledback". That status is also why rolling back to this one is refused with 409 further
  // down.
  EXPECT_EQ(Api::body(api().get(kApi + "/deployments/" + live))["deployment"]["status"], "rolledback");

  // With a note, and refused for anything but a successful deployment.
  EXPECT_EQ(api().post(kApi + "/deployments/" + target + "/rollback", R"({"note":"bad release"})")->status, 201);
  EXPECT_EQ(api().post(kApi + "/deployments/" + live + "/rollback", "")->status, 409);
  EXPECT_EQ(api().post(kApi + "/deployments/" + target + "/rollback", R"({"note": 5})")->status, 400);
}

// Shows that a new project is usable at once: it can be read by id, has one primary domain, comes
// first in the account summary and can be deployed. The empty default_branch must be accepted, as
// some repositories report none.
TEST_F(DevserverTest, CreatedProjectCanBeOpenedAndDeployed) {
  api().sign_in();
  auto r = api().post(kApi + "/projects", json{{"github_owner", "acme"},
                                               {"github_repo", "design-tokens"},
                                               {"name", "Tokens"},
                                               {"default_branch", ""},
                                               {"auto_deploy", true}}
                                              .dump());
  ASSERT_EQ(r->status, 201) << r->body;
  const std::string id = Api::body(r)["project"]["id"];
  EXPECT_EQ(Api::body(api().get(kApi + "/projects/" + id))["name"], "Tokens");
  const json domains = Api::body(api().get(kApi + "/domains?project_id=" + id))["domains"];
  // Fatal, because the lines below take the first domain and deploy to it.
  ASSERT_EQ(domains.size(), 1u);
  EXPECT_TRUE(domains[0]["is_primary"].get<bool>());
  EXPECT_EQ(Api::body(api().get(kApi + "/bootstrap"))["projects"][0]["id"], id) << "newest first";
  const std::string sha = Api::body(api().get(kApi + "/github/commits?project_id=" + id))["commits"][0]["sha"];
  EXPECT_EQ(follow(api(), deploy(api(), id, domains[0]["id"], sha)["deployment_id"]).status, "success");
  // Unknown repository, blank name.
  EXPECT_EQ(api().post(kApi + "/projects", R"({"github_owner":"acme","github_repo":"nope","name":"x"})")->status, 404);
  // A name made only of spaces counts as missing.
  EXPECT_EQ(api().post(kApi + "/projects", R"({"github_owner":"acme","github_repo":"docs","name":"  "})")->status, 400);
}

// Checks that the starting data holds an example of each state a screen has to show, so that other
// tests and manual use can rely on finding one. It looks for the presence of values, not for exact
// amounts.
TEST_F(DevserverTest, SeededDataCoversEveryCase) {
  api().sign_in();
  std::set<std::string> statuses;
  for (const auto& d : json(Api::body(api().get(kApi + "/deployments?limit=100"))["deployments"]))
    statuses.insert(d["status"].get<std::string>());
  for (const char* s : {"success", "failed", "cancelled", "rolledback"}) EXPECT_TRUE(statuses.contains(s)) << s;

  std::set<std::string> server_statuses;
  for (const auto& s : json(Api::body(api().get(kApi + "/monitoring/servers-summary"))["servers"]))
    server_statuses.insert(s["status"].get<std::string>());
  for (const char* s : {"online", "offline", "stale"}) EXPECT_TRUE(server_statuses.contains(s)) << s;

  const json repos = Api::body(api().get(kApi + "/github/repositories"))["repositories"];
  bool private_repo = false, empty_branch = false;
  for (const auto& r : repos) {
    private_repo |= r["private"].get<bool>();
    empty_branch |= r["default_branch"] == "";
  }
  // Both kinds must occur somewhere in the list, but not necessarily in the same repository.
  EXPECT_TRUE(private_repo && empty_branch);

  for (const char* range : {"1h", "24h", "7d", "30d"}) {
    const json m =
        Api::body(api().get(kApi + "/monitoring/server-metrics?range=" + std::string(range) + "&server_id=21"));
    ASSERT_EQ(m["datasets"].size(), 4u);
    // A chart pairs each value with the label at the same position, so every series needs exactly
    // as many values as there are labels.
    for (const auto& ds : m["datasets"]) EXPECT_EQ(ds["data"].size(), m["labels"].size());
    EXPECT_FALSE(
        Api::body(api().get(kApi + "/monitoring/requests?range=" + std::string(range)))["datasets"][0]["data"].empty());
    EXPECT_FALSE(Api::body(api().get(kApi + "/monitoring/errors?range=" + std::string(range)))["labels"].empty());
    EXPECT_FALSE(
        Api::body(api().get(kApi + "/monitoring/top-endpoints?range=" + std::string(range)))["endpoints"].empty());
  }

  const json logs = Api::body(api().get(kApi + "/logs?limit=1000"))["logs"];
  std::set<std::string> levels;
  for (size_t i = 0; i < logs.size(); ++i) {
    levels.insert(logs[i]["level"].get<std::string>());
    if (i) {
      // The times are compared as text. That agrees with time order because ISO 8601 text in UTC
      // with a fixed width sorts the same way: "…11:39:14.000Z" comes after "…11:39:13.123Z".
      // Equal times are allowed.
      EXPECT_GE(logs[i - 1]["created_at"].get<std::string>(), logs[i]["created_at"].get<std::string>())
          << "newest first";
    }
  }
  for (const char* l : {"error", "warning", "info", "debug"}) EXPECT_TRUE(levels.contains(l)) << l;
  // Both filters must hold at once: an entry of another level, or an error without the search
  // text, fails here.
  for (const auto& e : json(Api::body(api().get(kApi + "/logs?level=error&search=edge-1&limit=50"))["logs"])) {
    EXPECT_EQ(e["level"], "error");
    EXPECT_NE(e["message"].get<std::string>().find("edge-1"), std::string::npos);
  }
  EXPECT_EQ(Api::body(api().get(kApi + "/logs?limit=3"))["logs"].size(), 3u);

  const json db = Api::body(api().get(kApi + "/migrations/database?project_id=1&environment=staging"));
  // Project 1 has a database for staging. For project 2 in production the answer is a normal reply
  // with a null database, so clients must handle null and not wait for an error status.
  EXPECT_EQ(db["database"]["db_type"], "postgresql");
  EXPECT_TRUE(
      Api::body(api().get(kApi + "/migrations/database?project_id=2&environment=production"))["database"].is_null());
}

// ---- faults ---------------------------------------------------------------------------------------

class StatusFaultTest : public DevserverTest, public ::testing::WithParamInterface<int> {};

// Adds a rule that answers with the chosen status twice and then expires. The first two requests
// must meet it and the third must get the real reply, which shows that the rule is counted down
// per request and removed at zero.
TEST_P(StatusFaultTest, AnswersTheChosenStatusForTheNextRequestsOnly) {
  api().sign_in();
  const int status = GetParam();
  auto added =
      api().post("/__admin/faults",
                 json{{"kind", "status"}, {"status", status}, {"path", kApi + "/bootstrap"}, {"times", 2}}.dump());
  ASSERT_EQ(added->status, 201) << added->body;
  for (int i = 0; i < 2; ++i) {
    auto r = api().get(kApi + "/bootstrap", {{"Origin", "torvex://localhost"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_FALSE(Api::body(r)["error"].get<std::string>().empty());
    // Injected errors must carry the CORS header too. A browser hides a reply without it from the
    // page, which would then see a network failure instead of the status under test.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "torvex://localhost");
  }
  // This third request finds the rule used up, and the list of rules must be empty afterwards.
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 200);
  // Another path was never affected.
  EXPECT_TRUE(Api::body(api().get("/__admin/faults"))["faults"].empty());
}
INSTANTIATE_TEST_SUITE_P(Statuses, StatusFaultTest, ::testing::Values(401, 404, 500, 502, 503, 504),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique within the suite, so 503 becomes "Status503".
                           return "Status" + std::to_string(info.param);
                         });

// Takes the other fault kinds one at a time. Rules for the deployments path are limited to one
// use, so each is gone before the next is added and they cannot overlap.
TEST_F(DevserverTest, FaultKindsDelayBadJsonDropAndUntilCleared) {
  api().sign_in();
  // Adds a rule and returns its id, needed only for a rule without "times", which stays until it
  // is deleted by that id.
  const auto add = [&](const json& spec) {
    auto r = api().post("/__admin/faults", spec.dump());
    EXPECT_EQ(r->status, 201) << r->body;
    return Api::body(r)["id"].get<long long>();
  };

  add({{"kind", "delay"}, {"delay_ms", 400}, {"path", kApi + "/deployments"}, {"times", 1}});
  // Taken after the rule is added, so only the delayed request is measured. That request has a
  // query while the rule names the bare path, so the query plays no part in matching.
  const auto t0 = std::chrono::steady_clock::now();
  auto late = api().get(kApi + "/deployments?limit=1");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  EXPECT_EQ(late->status, 200);
  EXPECT_FALSE(Api::body(late)["deployments"].empty());

  add({{"kind", "bad_json"}, {"path", kApi + "/deployments"}, {"times", 1}});
  auto bad = api().get(kApi + "/deployments");
  // The status is still 200, so a client that looks only at the status would take this reply for a
  // good one. Parsing with exceptions switched off yields a discarded value, which is what the
  // next line tests.
  EXPECT_EQ(bad->status, 200);
  EXPECT_TRUE(json::parse(bad->body, nullptr, false).is_discarded()) << bad->body;

  add({{"kind", "drop"}, {"path", kApi + "/deployments"}, {"method", "GET"}, {"times", 1}});
  auto dropped = api().get(kApi + "/deployments");
  EXPECT_FALSE(dropped) << "a dropped connection gives no reply";
  // The rule is used up, and the same client can connect again after the dropped connection.
  EXPECT_EQ(api().get(kApi + "/deployments")->status, 200);

  // Prefix match, every method, until cleared; the Bralen reply carries `message`.
  const long long id = add({{"kind", "status"}, {"status", 503}, {"path", "/bralen/api/*"}});
  for (int i = 0; i < 3; ++i) {
    auto r = api().post("/bralen/api/auth/login", R"({"email":"demo@torvex.dev","password":"torvex-demo"})");
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(Api::body(r)["message"].get<std::string>().empty());
  }
  EXPECT_EQ(api().del("/__admin/faults/" + std::to_string(id))->status, 204);
  // The token was obtained before the faults, so this answer shows that removing the rule restored
  // the real route and that the injected errors did not end the session.
  EXPECT_EQ(api().get("/bralen/api/auth/me")->status, 200);

  // A custom body, e.g. a 401 with only `message`.
  add({{"kind", "status"},
       {"status", 401},
       {"path", "/bralen/api/auth/login"},
       {"body", {{"message", "Account locked"}}},
       {"times", 1}});
  // An empty object lacks both sign-in fields and would normally be refused with 400, so a 401
  // shows that the rule answers before the body is examined.
  auto locked = api().post("/bralen/api/auth/login", "{}");
  EXPECT_EQ(locked->status, 401);
  // Compares the whole body: the given text replaces the usual error reply and nothing is added to
  // it.
  EXPECT_EQ(Api::body(locked), (json{{"message", "Account locked"}}));

  // Bad fault specs are refused.
  for (const char* spec : {R"({"kind":"explode","path":"/x"})", R"({"kind":"status","path":"/x"})",
                           R"({"kind":"status","status":503,"path":"x"})", R"({"kind":"delay","path":"/x"})",
                           R"({"kind":"status","status":503,"path":"/x","times":0})", "[1]"})
    EXPECT_EQ(api().post("/__admin/faults", spec)->status, 400) << spec;
}

// Checks what the request log records and what it leaves out. The exact counts below rely on the
// reset in SetUp clearing the log, since earlier tests on this server also signed in.
TEST_F(DevserverTest, RequestLogShowsWhatWasSent) {
  api().sign_in();
  const std::string sha = commit_sha(api(), "1", 0);
  const std::string body =
      json{{"project_id", "1"}, {"domain_id", "101"}, {"branch", "main"}, {"commit_sha", sha}}.dump();
  auto r = api().post(kApi + "/deployments/deploy-commit", body, {{"X-App-ID", "app-123"}, {"X-API-Key", "key-456"}});
  ASSERT_EQ(r->status, 201);
  // Goes to the underlying HTTP client directly, because the wrapper would add the token by
  // itself.
  api().http.Get(kApi + "/version");  // no Authorization at all

  const json sent = Api::body(api().get("/__admin/requests?method=POST&path=" + kApi + "/deployments/deploy-commit"));
  ASSERT_EQ(sent["requests"].size(), 1u) << "deploy-commit was sent exactly once";
  const json& entry = sent["requests"][0];
  // The log stores header names in lower case, though they were sent as X-App-ID and X-API-Key, so
  // lookups have to use lower case.
  EXPECT_EQ(entry["headers"]["x-app-id"], "app-123");
  EXPECT_EQ(entry["headers"]["x-api-key"], "key-456");
  EXPECT_EQ(entry["headers"]["authorization"], "Bearer " + api().token);
  // Both sides are parsed, so the comparison is of the content and not of spacing or field order.
  EXPECT_EQ(json::parse(entry["body"].get<std::string>()), json::parse(body));
  EXPECT_EQ(entry["status"], 201);

  const json login = Api::body(api().get("/__admin/requests?path=/bralen/api/auth/login"));
  ASSERT_EQ(login["requests"].size(), 1u);
  const json login_body = json::parse(login["requests"][0]["body"].get<std::string>());
  EXPECT_EQ(login_body["email"], "demo@torvex.dev");
  EXPECT_EQ(login_body["password"], "[redacted]") << "passwords stay out of the log";

  const json version = Api::body(api().get("/__admin/requests?path=" + kApi + "/version"));
  ASSERT_EQ(version["requests"].size(), 1u);
  EXPECT_FALSE(version["requests"][0]["headers"].contains("authorization"));

  // `since` pages forward; the log stays bounded.
  const long long last = Api::body(api().get("/__admin/requests"))["last_id"];
  // 2100 requests against a limit of 2000 entries: at least the oldest hundred must have been
  // dropped, while the newest, i=2099, must still be there.
  for (int i = 0; i < 2100; ++i) api().http.Get(kApi + "/version?i=" + std::to_string(i));
  const json after = Api::body(api().get("/__admin/requests?since=" + std::to_string(last)));
  EXPECT_LE(after["requests"].size(), 2000u);
  EXPECT_EQ(after["requests"].back()["query"], "i=2099");
}

// ---- CORS, 401 and bad input ----------------------------------------------------------------------

class CorsTest : public DevserverTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

// Sends a preflight and three ordinary requests from one origin. The requests are chosen to end in
// 401, 404 and 200, so the header rule is checked on refusals and unknown routes as well as on a
// normal reply.
TEST_P(CorsTest, PreflightAndRepliesReflectOnlyAllowedOrigins) {
  const auto [origin, allowed] = GetParam();
  httplib::Client client("127.0.0.1", port());
  httplib::Request pre;
  pre.method = "OPTIONS";
  pre.path = kApi + "/deployments/deploy-commit";
  pre.headers = {{"Origin", origin},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "authorization,content-type,x-app-id,x-api-key,x-requested-with"}};
  auto r = client.send(pre);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // A refused origin still gets 204 and only lacks the header, which is enough for a browser to
  // block the real request. An absent header reads as an empty string, hence the comparison with
  // "".
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), allowed ? origin : "");
  std::vector<httplib::Result> replies;
  replies.push_back(client.Get(kApi + "/bootstrap", {{"Origin", origin}}));  // 401
  replies.push_back(client.Get("/nowhere", {{"Origin", origin}}));           // 404
  replies.push_back(client.Get(kApi + "/version", {{"Origin", origin}}));    // 200
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply);
    if (allowed) {
      EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), origin) << reply->status;
      // Browsers accept replies to requests with cookies only when this is "true" and the allowed
      // origin is named exactly, so a general "*" would not do.
      EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Credentials"), "true");
    } else {
      EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    }
  }
  if (allowed) {
    const std::string headers = r->get_header_value("Access-Control-Allow-Headers");
    for (const char* h : {"Authorization", "Content-Type", "X-App-ID", "X-API-Key"})
      EXPECT_NE(headers.find(h), std::string::npos) << h;
    EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
  }
}
// The refused rows each differ from an allowed one in a single respect: https in place of http, a
// longer host that merely begins with "localhost", or another host under the app's scheme.
// Matching by prefix would let the second one through. "null" is what browsers send for pages
// without a usable origin.
INSTANTIATE_TEST_SUITE_P(
    Origins, CorsTest,
    ::testing::Values(std::pair{"torvex://localhost", true}, std::pair{"http://localhost:5173", true},
                      std::pair{"http://127.0.0.1:4173", true}, std::pair{"http://localhost", true},
                      std::pair{"https://localhost:5173", false}, std::pair{"http://localhost.evil.test", false},
                      std::pair{"torvex://evil", false}, std::pair{"null", false}),
    // Named after the row's origin: "Allowed_http_localhost_5173".
    [](const ::testing::TestParamInfo<std::pair<const char*, bool>>& info) {
      std::string name = info.param.second ? "Allowed_" : "Refused_";
      for (const char* c = info.param.first; *c; ++c) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) {
          // Letters and digits are kept, and a run of other characters becomes one underscore, so
          // "://" adds just one. The prefix makes sure that back() is never called on an empty
          // string.
          name += *c;
        } else if (name.back() != '_') {
          name += '_';
        }
      }
      return name;
    });

// Goes through the ways a token can be unusable: absent, invented, altered, revoked and expired.
// Between them a good token is shown to work, so that each 401 can be put down to the one thing
// that changed.
TEST_F(DevserverTest, UnauthorisedPaths) {
  // Backend without, with a made-up, and with a revoked token.
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 401);
  api().token = "bt_0000000000000000.deadbeef";
  EXPECT_EQ(api().get(kApi + "/deployments")->status, 401);
  EXPECT_EQ(api().get("/bralen/api/auth/me")->status, 401);
  const std::string token = api().sign_in();
  ASSERT_EQ(api().get(kApi + "/bootstrap")->status, 200);
  std::string tampered = token;
  // Replaces the last character with one that surely differs: a "0" becomes "1" and anything else
  // becomes "0". Writing a fixed character would sometimes leave the token unchanged.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  api().token = tampered;
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 401) << "same id, wrong secret";
  api().token = token;
  EXPECT_EQ(api().post("/bralen/api/auth/logout", "")->status, 200);
  // The token was revoked at the sign-in service and is refused by the backend, so both must
  // consult the same record of valid tokens.
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 401);
  EXPECT_EQ(api().post("/bralen/api/auth/logout", "")->status, 401);

  // Expired.
  api().token = Api::body(api().post("/__admin/tokens", R"({"ttl_ms": 1000})"))["token"];
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 200);
  // The token lives for 1000 ms, so 1300 ms leaves a margin of 300 ms past its end.
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 401);
  EXPECT_EQ(api().get("/bralen/api/auth/me")->status, 401);

  // Wrong credentials give 401 with a message.
  api().token.clear();
  for (const char* body :
       {R"({"email":"demo@torvex.dev","password":"nope"})", R"({"email":"x@torvex.dev","password":"torvex-demo"})"}) {
    auto r = api().post("/bralen/api/auth/login", body);
    EXPECT_EQ(r->status, 401);
    // A known address with a wrong password and an unknown address get the same text, so the reply
    // does not tell which addresses have an account.
    EXPECT_EQ(Api::body(r)["message"], "Invalid email or password");
  }
}

// Covers sign-in by browser cookie, where the who-am-I route recognises the session without a
// bearer token. A session may or may not carry an access token, and both forms are tried.
TEST_F(DevserverTest, WebSessionCookieAnswersWhoAmI) {
  const json with = Api::body(api().post("/__admin/web-session", R"({"email":"web@torvex.dev"})"));
  auto me = api().get("/bralen/api/auth/me",
                      {{"Cookie", with["cookie"].get<std::string>()}, {"Origin", "torvex://localhost"}});
  ASSERT_EQ(me->status, 200);
  EXPECT_EQ(Api::body(me)["email"], "web@torvex.dev");
  EXPECT_EQ(Api::body(me)["accessToken"], with["token"]);
  EXPECT_EQ(me->get_header_value("Access-Control-Allow-Credentials"), "true");
  api().token = with["token"];
  EXPECT_EQ(api().get(kApi + "/bootstrap")->status, 200) << "the session's token works on the backend";
  // Without this the next requests would still send a bearer token, and the answer could come from
  // that and not from the cookie.
  api().token.clear();

  const json without = Api::body(api().post("/__admin/web-session", R"({"with_token": false})"));
  const json plain =
      Api::body(api().get("/bralen/api/auth/me", {{"Cookie", "a=b; " + without["cookie"].get<std::string>()}}));
  EXPECT_EQ(plain["email"], "demo@torvex.dev");
  // The field is left out altogether when the session has no token. The cookie was sent behind an
  // unrelated one, so the server must pick its own out of the list.
  EXPECT_FALSE(plain.contains("accessToken"));

  auto page = api().http.Get("/__admin/web-session/start?email=page@torvex.dev&with_token=0");
  EXPECT_NE(page->get_header_value("Set-Cookie").find("bralen_session="), std::string::npos);
  EXPECT_EQ(api().get("/bralen/api/auth/me", {{"Cookie", "bralen_session=unknown"}})->status, 401);
  EXPECT_EQ(api().del("/__admin/web-session")->status, 204);
  // Deleting the web sessions makes even the cookie from the beginning of the test worthless.
  EXPECT_EQ(api().get("/bralen/api/auth/me", {{"Cookie", with["cookie"].get<std::string>()}})->status, 401);
}

// One malformed or unanswerable request and the status it must get. The label becomes the test's
// name, so it has to be unique and made of letters and digits. The body is used for POST only, and
// is a std::string because one case builds a large body at run time.
struct BadInput {
  const char* label;
  const char* method;
  const char* path;
  std::string body;
  int status;
};

// Found by the test framework when it prints a parameter. The body is left out on purpose, as one
// of them is 2 MiB of text.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.method << ' ' << c.path << " -> " << c.status; }

class BadInputTest : public DevserverTest, public ::testing::WithParamInterface<BadInput> {};

// Signs in first so that a request is judged on its content and not turned away with 401. Whatever
// was wrong with it, the reply must be JSON with a non-empty error text, and the server must
// answer the next request.
TEST_P(BadInputTest, AnswersAJsonErrorWithTheRightStatus) {
  api().sign_in();
  const BadInput& c = GetParam();
  auto r = std::string(c.method) == "GET" ? api().get(c.path) : api().post(c.path, c.body);
  ASSERT_TRUE(r) << "no reply";
  EXPECT_EQ(r->status, c.status) << r->body;
  const json body = json::parse(r->body, nullptr, false);
  ASSERT_FALSE(body.is_discarded()) << r->body;
  EXPECT_FALSE(body["error"].get<std::string>().empty());
  EXPECT_EQ(api().get(kApi + "/version")->status, 200) << "still serving";
}

// Most rows spoil one thing in an otherwise plausible request, so the status has a single cause.
// Malformed input gives 400 and things that do not exist give 404, including a domain that exists
// but belongs to another project. The large body is 2 << 20 = 2,097,152 bytes and gives 413. A
// POST to a route that only reads is answered as an unknown route, with 404.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"BodyNotJson", "POST", "/backend/api/deployments/deploy-commit", "{not json", 400},
        BadInput{"BodyNotObject", "POST", "/backend/api/deployments/deploy-commit", "[1,2]", 400},
        BadInput{"BodyEmpty", "POST", "/backend/api/deployments/deploy-commit", "", 400},
        BadInput{"CommitMissing", "POST", "/backend/api/deployments/deploy-commit",
                 R"({"project_id":"1","domain_id":"101","branch":"main"})", 400},
        BadInput{"ProjectIdNotText", "POST", "/backend/api/deployments/deploy-commit",
                 R"({"project_id":1,"domain_id":"101","branch":"main","commit_sha":"abcdef1"})", 400},
        BadInput{"CommitNotHex", "POST", "/backend/api/deployments/deploy-commit",
                 R"({"project_id":"1","domain_id":"101","branch":"main","commit_sha":"xyz"})", 400},
        BadInput{"UnknownProject", "POST", "/backend/api/deployments/deploy-commit",
                 R"({"project_id":"99","domain_id":"101","branch":"main","commit_sha":"abcdef1"})", 404},
        BadInput{"DomainOfAnotherProject", "POST", "/backend/api/deployments/deploy-commit",
                 R"({"project_id":"1","domain_id":"105","branch":"main","commit_sha":"abcdef1"})", 404},
        BadInput{"BodyTooLarge", "POST", "/backend/api/deployments/deploy-commit", std::string(2 << 20, 'x'), 413},
        BadInput{"AutoDeployNotBool", "POST", "/backend/api/projects",
                 R"({"github_owner":"acme","github_repo":"docs","name":"d","auto_deploy":"yes"})", 400},
        BadInput{"LoginWithoutPassword", "POST", "/bralen/api/auth/login", R"({"email":"demo@torvex.dev"})", 400},
        BadInput{"LoginEmailNotText", "POST", "/bralen/api/auth/login", R"({"email":["demo"],"password":"x"})", 400},
        BadInput{"UnknownDeployment", "GET", "/backend/api/deployments/nope", "", 404},
        BadInput{"EventsOfUnknownDeployment", "GET", "/backend/api/deployments/nope/events", "", 404},
        BadInput{"LimitNotNumber", "GET", "/backend/api/deployments?limit=abc", "", 400},
        BadInput{"LimitZero", "GET", "/backend/api/deployments?limit=0", "", 400},
        BadInput{"SinceNegative", "GET", "/backend/api/deployments/1001/events?since=-1", "", 400},
        BadInput{"ProjectNotFound", "GET", "/backend/api/projects/404", "", 404},
        BadInput{"CommitsWithoutRepository", "GET", "/backend/api/github/commits", "", 400},
        BadInput{"MonitoringRangeUnknown", "GET", "/backend/api/monitoring/requests?range=2h", "", 400},
        BadInput{"MetricsOfUnknownServer", "GET", "/backend/api/monitoring/server-metrics?range=1h&server_id=999", "",
                 404},
        BadInput{"MigrationsUnknownEnvironment", "GET", "/backend/api/migrations/database?project_id=1&environment=qa",
                 "", 400},
        BadInput{"LogsLimitTooLarge", "GET", "/backend/api/logs?limit=100000", "", 400},
        BadInput{"UnknownRoute", "GET", "/backend/api/no/such/route", "", 404},
        BadInput{"PostToReadOnlyRoute", "POST", "/backend/api/version", "{}", 404}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.label); });

// Six clients create deployments and read the list at the same time while the pipelines advance,
// to show that the server's shared data stands up to it. The threads only count failures, and the
// results are examined after they have ended.
TEST_F(DevserverTest, ParallelClientsWhilePipelinesRun) {
  api().sign_in();
  const std::string sha = commit_sha(api(), "3", 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes only to its own element, so no lock is
  // needed as long as the vector is never resized.
  std::vector<std::string> ids(6);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own connection and takes a copy of the token. The shared client is
      // only read here, as the main thread does nothing with it until the join.
      Api client(port());
      client.token = api().token;
      auto created =
          client.post(kApi + "/deployments/deploy-commit",
                      json{{"project_id", "3"}, {"domain_id", "105"}, {"branch", "main"}, {"commit_sha", sha}}.dump());
      // Ends this thread's work after counting the failure. The cast to void allows the increment
      // and the return to share one statement in a function without a result.
      if (!created || created->status != 201) return void(++failures);
      ids[t] = json::parse(created->body)["deployment_id"];
      // Threads 0 and 3 cancel their deployment while the other four let theirs run. The reply is
      // not checked, because the deployment may have finished first and the cancel is then rightly
      // refused.
      if (t % 3 == 0) client.post(kApi + "/deployments/" + ids[t] + "/cancel", "");
      for (int i = 0; i < 40; ++i)
        if (auto r = client.get(kApi + "/deployments?limit=20"); !r || r->status != 200) ++failures;
    });
  // Must come before ids is read: joining makes what the threads wrote visible here.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<int> numbers;
  for (const auto& id : ids) {
    const FollowResult run = follow(api(), id);
    EXPECT_TRUE(run.status == "success" || run.status == "cancelled") << run.status;
    numbers.insert(Api::body(api().get(kApi + "/deployments/" + id))["deployment"]["deployment_number"].get<int>());
  }
  // A set drops repeats, so two deployments given the same number in the rush would leave fewer
  // than six entries.
  EXPECT_EQ(numbers.size(), ids.size()) << "deployment numbers are unique";
}

// Checks the process itself: the addresses it refuses, a busy port, what it prints and how it
// exits. Exit code 2 stands for a refused address and 1 for a port that cannot be taken.
TEST(DevserverProcess, RefusesOtherAddressesAndStopsCleanly) {
  for (const char* host : {"0.0.0.0", "192.168.1.10", "::"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stderr);
      execl(TORVEX_DEVSERVER_PATH, TORVEX_DEVSERVER_PATH, "--port", "0", "--host", host, nullptr);
      // Reached only if the program could not be started. _exit leaves without running the
      // clean-up inherited from the test process, and 127 differs from the expected codes, so a
      // missing executable cannot pass for a refusal.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << host;
  }
  // Runs with the live seed and without --quiet, as the checks below need deployments in progress
  // and printed lines. Steps of 5000 ms keep those deployments from finishing before they are
  // counted.
  ServerProcess server({"--user", "qa@torvex.dev", "--password", "s3cret", "--step-ms", "5000"});
  {
    // A second server on the same port is refused rather than sharing it.
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      const std::string port = std::to_string(server.port());
      execl(TORVEX_DEVSERVER_PATH, TORVEX_DEVSERVER_PATH, "--port", port.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    // Polls for up to 100 × 50 ms = 5 s, since a server that wrongly started would never exit and
    // a plain wait would hang. The loop ends as soon as waitpid collects the process and fills in
    // its status.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    // Gives zero only while the process is still running. If the loop has already collected it,
    // this call fails with -1 and leaves the status from the loop untouched for the check below.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      // Collects the killed process so that it does not remain as a zombie, before FAIL ends the
      // test.
      waitpid(pid, &status, 0);
      FAIL() << "a second server started on a busy port";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "busy port";
  }
  const std::string out = server.output();
  EXPECT_NE(out.find("qa@torvex.dev"), std::string::npos) << "prints the demo credentials";
  EXPECT_NE(out.find("s3cret"), std::string::npos);
  Api api(server.port());
  EXPECT_FALSE(api.sign_in("qa@torvex.dev", "s3cret").empty());
  api.get("/backend/api/deployments");
  // With the live seed on, two deployments are in progress at start; stopping mid-run is clean.
  int in_progress = 0;
  for (const auto& d : json(Api::body(api.get("/backend/api/deployments?limit=5"))["deployments"]))
    in_progress += d["status"] == "queued" || d["status"] == "building";
  EXPECT_EQ(in_progress, 2);
  // The request's log line is written once the reply has gone out, so it may trail the reply.
  bool logged = false;
  // Looks again every 20 ms for up to 5 s, which allows for a slow machine without making the
  // usual case wait.
  for (int i = 0; i < 250 && !logged; ++i) {
    logged = server.output().find("GET /backend/api/deployments 200") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(logged) << "one line per request:\n" << server.output();
  const int status = server.stop();
  // WIFEXITED is true only if the process ended by itself. Being killed by a signal would fail
  // here, even though the server has gone in both cases.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
