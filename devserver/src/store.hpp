// The substitute backend's data: seeded demo account plus everything created while it runs.
// One mutex guards it all; handlers and the pipeline worker hold it only for short, non-blocking work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util.hpp"

namespace devserver {

struct Options {
  int port = 8787;
  std::string user = "demo@torvex.dev";
  std::string password = "torvex-demo";
  int step_ms = 1200;  // time one pipeline step takes
  long long token_ttl_s = 12 * 3600;
  int fail_every = 0;     // every Nth new deployment fails (0: never)
  bool quiet = false;     // no per-request log lines
  bool live_seed = true;  // run the seeded queued/building deployments through the pipeline
  std::optional<std::uint64_t> chaos_seed;  // random fault profile on from the start (--chaos)
  // HTTPS instead of plain HTTP when both are set (--tls-cert, --tls-key: PEM files).
  std::string tls_cert;
  std::string tls_key;
  // How long an idle kept-alive connection stays open (--keep-alive); unset: 60 s with TLS, so
  // the app's polls find their connection (and need no new handshake), else httplib's 5 s.
  std::optional<int> keep_alive_s;
};

// Bounds that keep memory flat however long the server runs.
inline constexpr std::size_t kMaxEventsPerDeployment = 1000;
inline constexpr std::size_t kMaxEventsPerReply = 500;
inline constexpr std::size_t kMaxDeployments = 5000;
inline constexpr std::size_t kMaxPlatformLog = 2000;
inline constexpr std::size_t kMaxProjects = 500;
// Chaos seeds stay within what a JSON number holds exactly in every client (2^53 - 1).
inline constexpr long long kMaxChaosSeed = 9007199254740991LL;

struct Event {
  long long seq = 0;
  std::string type;
  std::string step_key;
  std::string level;
  std::string message;
  TimePoint at;
  json to_json() const;
};

struct Deployment {
  std::string id;
  long long order = 0;  // creation order, breaks ties between equal creation times
  std::string project_id, domain_id, project_name, github_owner, github_repo;
  std::string branch, commit_sha, commit_message;
  std::string status;  // queued, building, success, failed, cancelled, rolledback
  int deployment_number = 0;
  std::string deployment_url, error_message, build_log;
  std::string rollback_of;  // id of the deployment this one returns to, for rollbacks
  TimePoint created_at;
  std::optional<TimePoint> build_completed_at;
  std::deque<Event> events;
  long long last_seq = 0;

  bool in_progress() const { return status == "queued" || status == "building"; }
  json to_json() const;
  void add_event(std::string type, std::string step_key, std::string level, std::string message, TimePoint at);
};

struct Step {
  const char* key;
  const char* label;
  const char* stage;
};
struct Stage {
  const char* key;
  const char* label;
};
const std::vector<Step>& step_catalogue();
const std::vector<Stage>& stage_catalogue();
json catalogue_json();

struct Store {
  std::mutex mu;
  TimePoint started;

  json projects = json::array();          // Project records, newest first
  json domains = json::array();           // Domain records with branches
  json servers = json::array();           // ServerSummary records
  json repositories = json::array();      // Repository records of the GitHub account
  std::map<std::string, json> commits;    // project id -> Commit list, newest first
  std::map<std::string, json> databases;  // "{project id}|{environment}" -> DatabaseInfo
  json subscription = json::object();
  bool github_connected = true;

  std::map<std::string, Deployment> deployments;  // by id
  std::map<std::string, int> deployment_numbers;  // project id -> last number used
  long long next_deployment_id = 1001;
  long long next_project_id = 1;
  long long next_domain_id = 101;
  long long next_order = 1;
  long long next_log_id = 1;
  long long deployments_created = 0;  // counts live deploy-commits, for --fail-every
  int fail_next = 0;                  // admin: the next N new deployments fail
  std::string fail_step = "build.test";

  std::deque<json> platform_log;  // newest first

  const json* find_project(const std::string& id) const;
  const json* find_domain(const std::string& id) const;
  Deployment* find_deployment(const std::string& id);

  // Deployments newest first, optionally of one project, at most `limit`.
  std::vector<const Deployment*> newest_deployments(const std::string& project_id, std::size_t limit) const;

  // A new deployment record (not yet running) for a project and domain; caller holds `mu`.
  Deployment& create_deployment(const json& project, const json& domain, std::string branch, std::string sha,
                                std::string message, TimePoint at);

  void add_log(std::string level, std::string category, std::string message, TimePoint at);

  // Drops the oldest finished deployments beyond kMaxDeployments.
  void trim_deployments();
};

// Branch name to environment class: staging-like names give "staging", all others "production".
std::string environment_of(std::string_view branch);

}  // namespace devserver

namespace devserver {
// Monitoring figures, computed on request from the range and a stable seed.
inline constexpr const char* kRanges[] = {"1h", "24h", "7d", "30d"};
bool valid_range(std::string_view range);
json server_metrics(const json& server, std::string_view range, TimePoint now);
json request_series(std::string_view range, TimePoint now);
json error_series(std::string_view range, TimePoint now);
json top_endpoints(std::string_view range);
}  // namespace devserver
