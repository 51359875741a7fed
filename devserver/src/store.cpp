/*
 * Keeps the in-memory records of deployments, their events and the platform log, and turns them
 * into the JSON that clients receive. A new deployment enters as queued, gathers numbered events
 * and becomes removable once it is no longer in progress. Collections are trimmed right after they
 * grow, so pointers and references into them last only while the caller holds the store's mutex.
 * The functions here take no lock themselves.
 */
#include "store.hpp"

#include <algorithm>

namespace devserver {

// Empty optional fields are left out rather than sent as empty strings.
json Event::to_json() const {
  json j = {{"seq", seq}, {"type", type}, {"level", level}, {"created_at", iso_time(at)}};
  if (!step_key.empty()) j["step_key"] = step_key;
  if (!message.empty()) j["message"] = message;
  return j;
}

// Like events, deployments omit what is not set yet. The event list itself is not included.
json Deployment::to_json() const {
  json j = {
      {"id", id},
      {"project_id", project_id},
      {"domain_id", domain_id},
      {"project_name", project_name},
      {"github_owner", github_owner},
      {"github_repo", github_repo},
      {"branch", branch},
      {"commit_sha", commit_sha},
      {"commit_message", commit_message},
      {"status", status},
      {"deployment_number", deployment_number},
      {"created_at", iso_time(created_at)},
  };
  if (!deployment_url.empty()) j["deployment_url"] = deployment_url;
  if (build_completed_at) j["build_completed_at"] = iso_time(*build_completed_at);
  if (!error_message.empty()) j["error_message"] = error_message;
  if (!build_log.empty()) j["build_log"] = build_log;
  if (!rollback_of.empty()) j["rollback_of"] = rollback_of;
  return j;
}

void Deployment::add_event(std::string type, std::string step_key, std::string level, std::string message,
                           TimePoint at) {
  // Numbers start at 1 and are not reused after trimming: once event 1001 arrives, the list holds
  // 2 to 1001. A gap before the first number thus shows that older events were dropped.
  events.push_back(Event{++last_seq, std::move(type), std::move(step_key), std::move(level), std::move(message), at});
  while (events.size() > kMaxEventsPerDeployment) events.pop_front();
}

// Each stage named here must be a key in stage_catalogue(), since clients receive both lists and
// can join them only by that key.
const std::vector<Step>& step_catalogue() {
  static const std::vector<Step> steps = {
      {"queue.wait", "Waiting for a build worker", "queued"},
      {"source.clone", "Clone repository", "prepare"},
      {"deps.install", "Install dependencies", "prepare"},
      {"build.compile", "Build", "build"},
      {"build.test", "Run tests", "build"},
      {"release.upload", "Upload release", "deploy"},
      {"release.migrate", "Run database migrations", "deploy"},
      {"release.switch", "Switch release symlink", "deploy"},
      {"verify.health", "Health check", "verify"},
      {"verify.cache", "Warm caches", "verify"},
  };
  return steps;
}

const std::vector<Stage>& stage_catalogue() {
  static const std::vector<Stage> stages = {
      {"queued", "Queued"}, {"prepare", "Prepare"}, {"build", "Build"}, {"deploy", "Deploy"}, {"verify", "Verify"},
  };
  return stages;
}

json catalogue_json() {
  json steps = json::array();
  for (const auto& s : step_catalogue()) steps.push_back({{"key", s.key}, {"label", s.label}, {"stage", s.stage}});
  json stages = json::array();
  for (const auto& s : stage_catalogue()) stages.push_back({{"key", s.key}, {"label", s.label}});
  return {{"steps", steps}, {"stages", stages}};
}

// Scans the array and expects an "id" in each record. The pointer aims into the array, so adding
// or removing projects can invalidate it; null means no match.
const json* Store::find_project(const std::string& id) const {
  for (const auto& p : projects)
    if (p["id"] == id) return &p;
  return nullptr;
}

const json* Store::find_domain(const std::string& id) const {
  for (const auto& d : domains)
    if (d["id"] == id) return &d;
  return nullptr;
}

// Map nodes do not move, so the pointer survives other insertions and ends only when this
// deployment is erased.
Deployment* Store::find_deployment(const std::string& id) {
  const auto it = deployments.find(id);
  return it == deployments.end() ? nullptr : &it->second;
}

// An empty project_id selects the deployments of all projects.
std::vector<const Deployment*> Store::newest_deployments(const std::string& project_id, std::size_t limit) const {
  std::vector<const Deployment*> out;
  for (const auto& [id, d] : deployments)
    if (project_id.empty() || d.project_id == project_id) out.push_back(&d);
  // The map is ordered by id as text, where "10000" comes before "1001", so its order says nothing
  // about age. The cut to limit must follow the sort to keep the newest.
  std::sort(out.begin(), out.end(), [](const Deployment* a, const Deployment* b) {
    if (a->created_at != b->created_at) return a->created_at > b->created_at;
    return a->order > b->order;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

Deployment& Store::create_deployment(const json& project, const json& domain, std::string branch, std::string sha,
                                     std::string message, TimePoint at) {
  Deployment d;
  d.id = std::to_string(next_deployment_id++);
  d.order = next_order++;
  d.project_id = project["id"].get<std::string>();
  d.domain_id = domain["id"].get<std::string>();
  d.project_name = project["name"].get<std::string>();
  d.github_owner = project["github_owner"].get<std::string>();
  d.github_repo = project["github_repo"].get<std::string>();
  d.branch = std::move(branch);
  d.commit_sha = std::move(sha);
  d.commit_message = std::move(message);
  // Must be set before the trim below, which spares deployments in progress. That keeps the new
  // record in the map and the returned reference valid.
  d.status = "queued";
  // A project's first use creates a 0 in the map, so numbering starts at 1.
  d.deployment_number = ++deployment_numbers[d.project_id];
  d.created_at = at;
  const std::string id = d.id;
  auto [it, inserted] = deployments.emplace(id, std::move(d));
  trim_deployments();
  return it->second;
}

void Store::add_log(std::string level, std::string category, std::string message, TimePoint at) {
  json entry = {{"id", std::to_string(next_log_id++)},
                {"created_at", iso_time(at)},
                {"level", std::move(level)},
                {"message", std::move(message)}};
  if (!category.empty()) entry["category"] = std::move(category);
  // Keep newest first even when seeded entries arrive out of order.
  auto pos = std::find_if(platform_log.begin(), platform_log.end(), [&](const json& e) {
    // ISO times of equal width compare as text in time order. With entries at 12:00:05 and
    // 12:00:01, one at 12:00:03 lands between them; on a tie the new entry goes in front.
    return e["created_at"].get<std::string>() <= entry["created_at"].get<std::string>();
  });
  // If the log is full, an entry older than all the others lands at the end and is dropped again
  // at once.
  platform_log.insert(pos, std::move(entry));
  while (platform_log.size() > kMaxPlatformLog) platform_log.pop_back();
}

// Age is judged by creation order, not by created_at, which callers supply.
void Store::trim_deployments() {
  while (deployments.size() > kMaxDeployments) {
    const Deployment* oldest = nullptr;
    for (const auto& [id, d] : deployments)
      if (!d.in_progress() && (!oldest || d.order < oldest->order)) oldest = &d;
    // With only running deployments left nothing may be removed, so the map can stay above its
    // limit until a later call.
    if (!oldest) return;
    deployments.erase(oldest->id);
  }
}

// Names must match in full, apart from case: "Staging" gives staging, but "staging-2" gives
// production.
std::string environment_of(std::string_view branch) {
  const std::string b = to_lower(branch);
  if (b == "staging" || b == "develop" || b == "development" || b == "test" || b == "acceptance") return "staging";
  return "production";
}

}  // namespace devserver
