// The live deployment pipeline: a plan of timed actions per deployment, run by one worker thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "store.hpp"

namespace devserver {

struct Action {
  enum class Kind { StepStart, Log, StepDone, StepSkip, StepFail, Succeed, Fail };
  Kind kind;
  std::string step_key;
  std::string level;
  std::string message;
  int delay_ms = 0;  // wait before this action
};

struct PlanInput {
  bool rollback = false;
  bool will_fail = false;
  std::string fail_step = "build.test";
  bool has_database = true;
  std::string domain;      // host name the release goes live on
  int release_number = 0;  // for rollbacks: the deployment number returned to
  int step_ms = 1200;
};

std::vector<Action> make_plan(const Deployment& d, const PlanInput& in);

// Applies one action to a deployment at time `at`; the caller holds store.mu.
// Returns false once the deployment has finished (no further actions apply).
bool apply_action(Store& store, Deployment& d, const Action& a, TimePoint at);

// Marks a running deployment cancelled; the caller holds store.mu. False when not in progress.
bool cancel_deployment(Store& store, Deployment& d, TimePoint at);

class Pipeline {
 public:
  explicit Pipeline(Store& store);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs `plan` (made for steps of `step_ms`) from `first` for a deployment; the caller holds
  // store.mu.
  void run(const std::string& deployment_id, std::vector<Action> plan, int step_ms, std::size_t first = 0);
  // Gives every run under way steps of `step_ms` from now on: what is left of its plan, the wait
  // for its next action included, is stretched or shrunk by the ratio to its step until now. A
  // test that slowed the steps to see a deploy in progress speeds up that very deploy this way.
  // The caller holds store.mu.
  void set_step_ms(int step_ms);
  // Forgets every run (after a reset); the caller holds store.mu.
  void clear();
  // Number of deployments the worker is driving; the caller holds store.mu.
  std::size_t active() const { return runs_.size(); }

 private:
  struct Run {
    std::string deployment_id;
    std::vector<Action> plan;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point due;
    int step_ms;
  };
  void work();

  Store& store_;
  std::condition_variable cv_;  // waits on store_.mu
  std::vector<Run> runs_;       // guarded by store_.mu
  bool stopping_ = false;       // guarded by store_.mu
  std::thread worker_;
};

}  // namespace devserver

namespace devserver {
// What a deployment's plan depends on: its domain and whether its environment has a database.
PlanInput plan_input_for(const Store& store, const Deployment& d, int step_ms);
}  // namespace devserver
