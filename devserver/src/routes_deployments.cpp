// The deployments routes: the list, deploy a commit, one deployment and its events, cancel,
// roll back, and the step catalogue.
#include <algorithm>

#include "server_impl.hpp"

namespace devserver {

namespace {

// Finished deployments are trimmed; running ones cannot be, so their number is capped instead.
constexpr std::size_t kMaxRunning = 200;

// Accepts lower-case digits only, so "ABC" fails. An empty string passes, since all_of is true for
// an empty range; deploy_commit therefore checks the length first.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Reads and changes of deployments happen under store.mu. A deployment starts in deploy_commit or
// rollback, which create the record and hand its plan to the pipeline; clients then follow it
// through the events route, passing the last_seq of one reply as the since of the next.
void DevServer::Impl::routes_deployments() {
  const std::string api = "/backend/api";

  route("GET", api + "/deployments", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
    auto limit = int_param(req, "limit", 1, 100, 20);
    if (!limit) return std::unexpected(limit.error());
    const std::string project_id = req.get_param_value("project_id");
    // The list holds pointers to the store's own records, so the lock has to last until each has
    // been turned into JSON.
    std::lock_guard lock(store.mu);
    json list = json::array();
    for (const Deployment* d : store.newest_deployments(project_id, static_cast<std::size_t>(*limit)))
      list.push_back(d->to_json());
    return Reply{200, {{"deployments", list}}};
  });

  route("POST", api + "/deployments/deploy-commit", Access::Bearer,
        [this](const httplib::Request& req) -> Result<Reply> { return deploy_commit(req); });

  // [^/]+ stops at a slash, so /deployments/1001/events does not match here and reaches its own
  // route.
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
          // Starts at the deployment's own last_seq, which is what a client gets when nothing is
          // newer, and is replaced by the seq of each event sent. A since beyond the end is thus
          // pulled back: since=90 on a deployment whose last_seq is 5 returns 5.
          long long last = d->last_seq;
          // Relies on the events being in ascending seq order. With events 1 to 5 and since=3, it
          // skips three, sends 4 and 5, and returns last_seq 5.
          for (const auto& e : d->events) {
            if (e.seq <= *since) continue;
            // When the reply is full, last stays at the last event sent rather than the newest
            // one, so the next poll carries on without a gap.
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
          // The record is changed in place, so the reply below shows the state after the cancel. A
          // refusal means the deployment was not running, and the 409 names its status.
          if (!cancel_deployment(store, *d, Clock::now()))
            return fail(409,
                        "Deployment #" + std::to_string(d->deployment_number) + " is not running (" + d->status + ")");
          return Reply{200, {{"success", true}, {"deployment", d->to_json()}}};
        });

  route("POST", api + R"(/deployments/([^/]+)/rollback)", Access::Bearer,
        [this](const httplib::Request& req) -> Result<Reply> { return rollback(req); });

  // The catalogue does not come from the store, so this handler needs neither this nor the lock.
  route("GET", api + "/deployment/steps", Access::Bearer, [](const httplib::Request&) -> Result<Reply> {
    return Reply{200, catalogue_json()};
  });
}

// Checks the body before taking the lock, then does everything from the limit check to the log
// entry under one lock. The record is created only after the limit, project and domain checks have
// passed, so a refused request leaves nothing behind.
Result<Reply> DevServer::Impl::deploy_commit(const httplib::Request& req) {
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
  // Counted under the same lock that covers pipeline.run, so two requests arriving at 199 running
  // cannot both get in.
  if (pipeline.active() >= kMaxRunning) return fail(429, "Too many deployments in progress; try again later");
  const json* project = store.find_project(*project_id);
  if (!project) return fail(404, "Project not found: " + *project_id);
  const json* domain = store.find_domain(*domain_id);
  // A domain of another project gets the same 404 as one that does not exist. The null test must
  // stay first, as the second half reads through the pointer.
  if (!domain || (*domain)["project_id"] != *project_id)
    return fail(404, "Domain " + *domain_id + " not found in project " + *project_id);

  // The fallback text, such as "Deploy a1b2c3d", stays when no stored commit starts with the given
  // hash. A short hash is enough to find the message; if several commits match, the last one in
  // the list wins.
  std::string message = "Deploy " + sha->substr(0, 7);
  if (const auto it = store.commits.find(*project_id); it != store.commits.end())
    for (const auto& c : it->second)
      if (c["sha"].get<std::string>().starts_with(*sha)) message = c["commit"]["message"];

  Deployment& d = store.create_deployment(*project, *domain, *branch, *sha, message, Clock::now());
  PlanInput in = plan_input_for(store, d, step_ms);
  // Counted before the modulo test, so fail_every = 3 fails the 3rd, 6th and 9th deployment. The >
  // 0 test keeps a zero from being used as divisor. Rollbacks do not add to this count.
  ++store.deployments_created;
  in.will_fail =
      sha->starts_with("fa11") || (options.fail_every > 0 && store.deployments_created % options.fail_every == 0);
  // One is used up even when the deployment was going to fail anyway, for example through a hash
  // starting with fa11.
  if (store.fail_next > 0) {
    --store.fail_next;
    in.will_fail = true;
  }
  auto plan = make_plan(d, in);
  // The first action is applied here, so the reply already shows its effect; the 1 passed to
  // pipeline.run goes with that. It has to happen before the plan is moved away on the next line.
  apply_action(store, d, plan.front(), d.created_at);
  pipeline.run(d.id, std::move(plan), step_ms, 1);
  store.add_log("info", "deploy",
                "Deployment #" + std::to_string(d.deployment_number) + " of " + d.project_name + " queued (" +
                    d.branch + " @ " + d.commit_sha.substr(0, 7) + ")",
                d.created_at);
  return Reply{201, {{"deployment_id", d.id}, {"deployment", d.to_json()}}};
}

// Rolls back by making a new deployment from the old one's branch, commit and message, leaving the
// old record as it is. It shares the running limit with deploy_commit but does not read or use up
// fail_next.
Result<Reply> DevServer::Impl::rollback(const httplib::Request& req) {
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
  // The plan has to know which release to return to, not its own number: going back to #12 may
  // create deployment #15, with release_number 12. Both fields must be set before make_plan reads
  // them.
  in.release_number = copy.deployment_number;
  auto plan = make_plan(d, in);
  apply_action(store, d, plan.front(), d.created_at);
  pipeline.run(d.id, std::move(plan), step_ms, 1);
  store.add_log("info", "deploy",
                "Rollback of " + d.project_name + " to #" + std::to_string(copy.deployment_number) + " started" +
                    (note->empty() ? std::string() : ": " + *note),
                d.created_at);
  return Reply{201, {{"deployment_id", d.id}, {"deployment", d.to_json()}}};
}

}  // namespace devserver
