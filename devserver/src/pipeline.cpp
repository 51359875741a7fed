/*
 * Simulates deployments by turning each into a list of timed actions and playing that list back on
 * a worker thread. What will happen, including a planned failure or the skipped steps of a
 * rollback, is settled when the plan is made; the worker only applies actions as they fall due.
 * Applying one adds events to the deployment and moves its status, and the closing action also
 * fills in the build log and the store's log. The store's mutex guards both the deployments and
 * the list of runs, so callers hold it when they start, rescale, cancel or clear runs.
 */
#include "pipeline.hpp"

#include <algorithm>
#include <cmath>

namespace devserver {

namespace {

using Kind = Action::Kind;

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// An unknown key falls back to the first catalogue entry, so the catalogue must not be empty.
const Step& step_of(const std::string& key) {
  for (const auto& s : step_catalogue())
    if (key == s.key) return s;
  return step_catalogue().front();
}

struct StepScript {
  std::vector<std::pair<std::string, std::string>> lines;  // level, message
  std::string done;
};

// Chooses the canned log lines and closing message by step key. A key with no case here gets no
// log lines and just "Done".
StepScript script_for(const Step& step, const Deployment& d, const PlanInput& in) {
  const std::string key = step.key;
  const std::string sha7 = d.commit_sha.substr(0, 7);
  if (key == "source.clone")
    return {{{"cmd", "$ git clone --depth 1 --branch " + d.branch + " git@github.com:" + d.github_owner + "/" +
                         d.github_repo + ".git"},
             {"info", "Checked out " + sha7 + ": " + first_line(d.commit_message)}},
            "Repository ready"};
  if (key == "deps.install")
    return {{{"cmd", "$ npm ci --no-audit"},
             {"debug", "Resolved 812 packages from the lockfile"},
             {"warn", "npm WARN deprecated inflight@1.0.6: This module is not supported"}},
            "Dependencies installed"};
  if (key == "build.compile")
    return {{{"cmd", "$ npm run build"},
             {"info", "Transforming 1423 modules"},
             {"info", "Wrote dist/ (214 files, 18.4 MB)"}},
            "Build finished"};
  if (key == "build.test")
    return {{{"cmd", "$ npm test -- --run"}, {"info", "Test files  38 passed (38)"}}, "All tests passed"};
  if (key == "release.upload")
    return {{{"info", "Uploading 214 files to releases/" + std::to_string(d.deployment_number)}}, "Release uploaded"};
  if (key == "release.migrate")
    return {{{"cmd", "$ torvex-migrate --env " + environment_of(d.branch)}, {"info", "2 migrations applied"}},
            "Database up to date"};
  // A rollback links to the older release it returns to, any other deployment to its own number.
  if (key == "release.switch")
    return {{{"cmd", "$ ln -sfn releases/" + std::to_string(in.rollback ? in.release_number : d.deployment_number) +
                         " current"}},
            "Release switched"};
  if (key == "verify.health")
    return {{{"info", "GET https://" + in.domain + "/health answered 200 in 84 ms"}}, "Site is healthy"};
  if (key == "verify.cache") return {{{"info", "Warmed 12 routes"}}, "Caches warm"};
  return {{}, "Done"};
}

void push_step(std::vector<Action>& plan, const Step& step, const StepScript& script, int step_ms) {
  // The two extra parts are the start and done actions. With step_ms 1200 and three log lines
  // there are 5 parts, each after a gap of 240 ms.
  const int parts = static_cast<int>(script.lines.size()) + 2;
  const int gap = std::max(1, step_ms / parts);
  plan.push_back({Kind::StepStart, step.key, "info", std::string(step.label), gap});
  for (const auto& [level, message] : script.lines) plan.push_back({Kind::Log, step.key, level, message, gap});
  plan.push_back({Kind::StepDone, step.key, "ok", script.done, gap});
}

// Events without a message are left out, and every line ends with a newline, the last included.
std::string join_messages(const Deployment& d) {
  std::string log;
  for (const auto& e : d.events) {
    if (e.message.empty()) continue;
    log += e.message;
    log += '\n';
  }
  return log;
}

// Call it after the closing event is added, or that event's message is missing from the build log.
void finish(Deployment& d, TimePoint at) {
  d.build_completed_at = at;
  d.build_log = join_messages(d);
}

}  // namespace

// Every plan ends in one closing action, Succeed or Fail, and nothing follows it.
std::vector<Action> make_plan(const Deployment& d, const PlanInput& in) {
  std::vector<Action> plan;
  const int step_ms = std::max(1, in.step_ms);
  // Being queued costs one step; a rollback is picked up and finished quickly.
  const int quick = std::max(1, step_ms / 4);
  plan.push_back({Kind::StepStart, "queue.wait", "info", "Waiting for a build worker", 0});
  // The remainder spreads deployments over workers 1 to 3: number 7 gives 7 % 3 + 1 = 2, so
  // build-2.
  plan.push_back({Kind::StepDone, "queue.wait", "ok",
                  "Picked up by worker build-" + std::to_string(d.deployment_number % 3 + 1),
                  in.rollback ? quick : step_ms});

  for (const auto& step : step_catalogue()) {
    const std::string key = step.key;
    if (key == "queue.wait") continue;
    // Handled before the database and failure checks, so neither will_fail nor has_database
    // affects a rollback. With step_ms 1200, quick is 300 and a skipped step waits 150 ms.
    if (in.rollback) {
      if (key == "release.switch" || key == "verify.health") {
        push_step(plan, step, script_for(step, d, in), quick);
      } else {
        plan.push_back({Kind::StepSkip, key, "info",
                        "Skipped: rollback reuses release #" + std::to_string(in.release_number), quick / 2});
      }
      continue;
    }
    // Comes before the failure check, so a failure planned for release.migrate does not happen
    // without a database.
    if (key == "release.migrate" && !in.has_database) {
      plan.push_back({Kind::StepSkip, key, "info", "No database configured, skipping migrations", step_ms / 2});
      continue;
    }
    // If fail_step names no step that gets this far, the plan runs through to success.
    if (in.will_fail && key == in.fail_step) {
      const int gap = std::max(1, step_ms / 4);
      plan.push_back({Kind::StepStart, key, "info", std::string(step.label), gap});
      std::string error;
      if (key == "build.test") {
        plan.push_back({Kind::Log, key, "cmd", "$ npm test -- --run", gap});
        plan.push_back({Kind::Log, key, "error", "FAIL src/cart/checkout.test.ts > applies discount codes", gap});
        plan.push_back({Kind::Log, key, "error", "AssertionError: expected 90 to equal 81", gap});
        error = "Tests failed: 1 of 212 tests failed in src/cart/checkout.test.ts";
      } else if (key == "build.compile") {
        plan.push_back({Kind::Log, key, "cmd", "$ npm run build", gap});
        plan.push_back({Kind::Log, key, "error",
                        "src/main.ts(14,7): error TS2322: Type 'string' is not assignable to type 'number'.", gap});
        error = "Build failed: the compiler reported 1 error";
      } else {
        plan.push_back({Kind::Log, key, "error", std::string(step.label) + " exited with code 1", gap});
        error = std::string(step.label) + " failed (exit code 1)";
      }
      plan.push_back({Kind::StepFail, key, "error", error, gap});
      // The zero delay lets the deployment fail in the same pass as its step; set_step_ms() keeps
      // zero delays at zero.
      plan.push_back({Kind::Fail, key, "error", error, 0});
      return plan;
    }
    push_step(plan, step, script_for(step, d, in), step_ms);
  }
  plan.push_back({Kind::Succeed, "", "ok", "Deployment is live at https://" + in.domain, 0});
  return plan;
}

bool apply_action(Store& store, Deployment& d, const Action& a, TimePoint at) {
  // A deployment that was cancelled or has finished ignores whatever is left of its plan.
  if (!d.in_progress()) return false;
  switch (a.kind) {
    case Kind::StepStart:
      // The stage in the catalogue decides: a step of stage "queued" leaves the status alone, and
      // the first one of another stage moves it to "building".
      if (d.status == "queued" && std::string(step_of(a.step_key).stage) != "queued") d.status = "building";
      d.add_event("step.started", a.step_key, a.level, a.message, at);
      return true;
    case Kind::Log: d.add_event("log", a.step_key, a.level, a.message, at); return true;
    case Kind::StepDone: d.add_event("step.completed", a.step_key, a.level, a.message, at); return true;
    case Kind::StepSkip: d.add_event("step.skipped", a.step_key, a.level, a.message, at); return true;
    case Kind::StepFail: d.add_event("step.failed", a.step_key, a.level, a.message, at); return true;
    case Kind::Succeed: {
      d.add_event("deployment.succeeded", "", "ok", a.message, at);
      d.status = "success";
      // If the domain can no longer be found, deployment_url keeps its earlier value.
      if (const json* domain = store.find_domain(d.domain_id))
        d.deployment_url = "https://" + (*domain)["domain"].get<std::string>();
      finish(d, at);
      if (!d.rollback_of.empty()) {
        // The release that was live before the rollback is now the rolled-back one.
        for (const Deployment* other : store.newest_deployments(d.project_id, kMaxDeployments)) {
          // This deployment already counts as a success by now, so it must be skipped, as must the
          // release being returned to. Releases on other domains are not affected.
          if (other->id == d.id || other->id == d.rollback_of || other->domain_id != d.domain_id) continue;
          if (other->status != "success") continue;
          // The listing gives const pointers, so the deployment is looked up again by id to change
          // it. The break after it limits the change to one release.
          store.find_deployment(other->id)->status = "rolledback";
          break;
        }
      }
      store.add_log("info", "deploy",
                    "Deployment #" + std::to_string(d.deployment_number) + " of " + d.project_name + " is live", at);
      return false;
    }
    case Kind::Fail:
      d.add_event("deployment.failed", "", "error", a.message, at);
      d.status = "failed";
      d.error_message = a.message;
      finish(d, at);
      store.add_log(
          "error", "deploy",
          "Deployment #" + std::to_string(d.deployment_number) + " of " + d.project_name + " failed: " + a.message, at);
      return false;
  }
  return false;
}

// Only the deployment is changed; its run stays listed until the worker next handles due runs and
// finds it no longer in progress.
bool cancel_deployment(Store& store, Deployment& d, TimePoint at) {
  if (!d.in_progress()) return false;
  d.add_event("deployment.cancelled", "", "warn", "Cancelled on request; the previous release stays live", at);
  d.status = "cancelled";
  finish(d, at);
  store.add_log("warning", "deploy",
                "Deployment #" + std::to_string(d.deployment_number) + " of " + d.project_name + " was cancelled", at);
  return true;
}

// worker_ is declared last in the class, so the condition variable, run list and stop flag exist
// before the thread starts using them.
Pipeline::Pipeline(Store& store) : store_(store), worker_([this] { work(); }) {}

// The flag is set under the lock so the worker cannot miss it between its check and its wait. The
// lock is released before join because the worker needs it to wake up. Unfinished runs are simply
// left.
Pipeline::~Pipeline() {
  {
    std::lock_guard lock(store_.mu);
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void Pipeline::run(const std::string& deployment_id, std::vector<Action> plan, int step_ms, std::size_t first) {
  if (first >= plan.size()) return;
  // The delay must be read here, before the plan is moved into the run.
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan[first].delay_ms);
  runs_.push_back(Run{deployment_id, std::move(plan), first, due, std::max(1, step_ms)});
  cv_.notify_all();
}

// Going from 1200 to 300 ms gives a factor of 0.25: a later delay of 240 ms becomes 60, and a wait
// with 100 ms left shrinks to 25.
void Pipeline::set_step_ms(int step_ms) {
  step_ms = std::max(1, step_ms);
  const auto now = std::chrono::steady_clock::now();
  for (auto& run : runs_) {
    if (run.step_ms == step_ms) continue;
    const double factor = static_cast<double>(step_ms) / run.step_ms;
    // Starts after `next` because the wait for that action is already running and is held in
    // `due`, which is rescaled separately below.
    for (std::size_t i = run.next + 1; i < run.plan.size(); ++i) {
      const double scaled = std::round(run.plan[i].delay_ms * factor);
      // Zero stays zero so that paired actions stay together; other delays are kept between 1 ms
      // and a limit that fits an int.
      run.plan[i].delay_ms = run.plan[i].delay_ms == 0 ? 0 : static_cast<int>(std::clamp(scaled, 1.0, 1e9));
    }
    if (run.due > now) {
      const auto left = std::chrono::duration<double, std::milli>(run.due - now) * factor;
      run.due = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::min(left, std::chrono::duration<double, std::milli>(1e9)));
    }
    // The next change is measured against this value, so leaving it out would apply the same
    // factor again.
    run.step_ms = step_ms;
  }
  cv_.notify_all();
}

// The worker is woken so it stops waiting for a time that belonged to a forgotten run.
void Pipeline::clear() {
  runs_.clear();
  cv_.notify_all();
}

// Holds the store's mutex the whole time except while waiting, so other threads get at the store
// only during the waits. Each wake-up goes back to the loop's start, which rechecks the stop flag
// and the run list and so also copes with spurious wake-ups.
void Pipeline::work() {
  std::unique_lock lock(store_.mu);
  while (!stopping_) {
    if (runs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto earliest =
        std::min_element(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.due < b.due; })->due;
    if (earliest > std::chrono::steady_clock::now()) {
      // Ends at the due time or earlier on a notify, after which the earliest time is worked out
      // anew; a new or sped-up run may be due sooner.
      cv_.wait_until(lock, earliest);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto it = runs_.begin(); it != runs_.end();) {
      // Looked up by id on each pass, since the deployment may have gone while the lock was
      // released; a null result drops the run.
      Deployment* d = store_.find_deployment(it->deployment_id);
      bool alive = d && d->in_progress();
      while (alive && it->due <= now && it->next < it->plan.size()) {
        alive = apply_action(store_, *d, it->plan[it->next], Clock::now());
        // The next due time counts from the previous one, not from now, so lateness does not add
        // up. With actions due at 0, 240 and 480 ms and a wake-up at 500, this loop applies all
        // three.
        if (++it->next < it->plan.size()) it->due += std::chrono::milliseconds(it->plan[it->next].delay_ms);
      }
      if (!alive || it->next >= it->plan.size())
        it = runs_.erase(it);
      else
        ++it;
    }
  }
}

}  // namespace devserver

namespace devserver {
// Leaves rollback, will_fail and release_number at their defaults, so a caller that wants either
// behaviour sets them afterwards.
PlanInput plan_input_for(const Store& store, const Deployment& d, int step_ms) {
  PlanInput in;
  in.step_ms = step_ms;
  in.fail_step = store.fail_step;
  // Databases are looked up by project id and environment joined with "|", so branches of the same
  // environment share the answer.
  in.has_database = store.databases.contains(d.project_id + "|" + environment_of(d.branch));
  if (const json* domain = store.find_domain(d.domain_id)) in.domain = (*domain)["domain"].get<std::string>();
  return in;
}
}  // namespace devserver
