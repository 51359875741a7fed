// The workspace's projects and GitHub routes: the version probe and the bootstrap, GitHub status,
// repositories and commits, projects, domains, databases, and the web dashboard page.
#include <algorithm>

#include "server_impl.hpp"

namespace devserver {

namespace {

// Turns a project name into the first part of a host name: letters and digits stay, a run of
// anything else becomes one dash, and dashes at either end are dropped. "My App! 2" becomes
// "my-app-2". Bytes outside ASCII count as separators.
std::string slug_of(std::string_view name) {
  std::string out;
  for (char c : to_lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A DNS label may have 63 characters; cutting at 40 leaves room for the dash and project id that
  // create_project appends.
  if (out.size() > 40) out.resize(40);
  // A name with no ASCII letter or digit, such as "!!!", leaves nothing, so a fixed word stands
  // in.
  return out.empty() ? "project" : out;
}

}  // namespace

// Project data is read from the store under its lock, and the lock is held until the reply is
// built. Most lookups turn an unknown project into a 404, so an empty list or a null in a reply
// means that the project exists but has nothing to show.
void DevServer::Impl::routes_projects() {
  const std::string api = "/backend/api";

  // Open, so a client can find out that the server is there before it has a token.
  route("GET", api + "/version", Access::Open, [](const httplib::Request&) -> Result<Reply> {
    return Reply{200, {{"name", "torvex-devserver"}, {"version", "1.0.0"}}};
  });

  route("GET", api + "/bootstrap", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
    // One lock covers all the lists, so a project created meanwhile appears with its domain or not
    // at all.
    std::lock_guard lock(store.mu);
    json reply = {{"projects", store.projects},
                  {"domains", store.domains},
                  {"servers", store.servers},
                  {"user", auth.account().to_json()}};
    // The key is left out rather than sent as null, so clients have to test for its presence.
    if (!store.subscription.is_null()) reply["subscription"] = store.subscription;
    return Reply{200, reply};
  });

  route("GET", api + "/auth/github-status", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
    std::lock_guard lock(store.mu);
    json reply = {{"has_github", store.github_connected}};
    if (store.github_connected) reply["github_username"] = "acme";
    return Reply{200, reply};
  });

  route("GET", api + "/github/repositories", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
    std::lock_guard lock(store.mu);
    if (!store.github_connected) return fail(400, "GitHub is not connected");
    return Reply{200, {{"repositories", store.repositories}}};
  });

  route("GET", api + "/github/commits", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
    const std::string project_id = req.get_param_value("project_id");
    if (project_id.empty()) return fail(400, "Missing query parameter: project_id");
    std::lock_guard lock(store.mu);
    const json* project = store.find_project(project_id);
    if (!project) return fail(404, "Project not found: " + project_id);
    const std::string branch = req.get_param_value("branch");
    // The branch decides only whether there is an answer: an unknown one gives an empty list, and
    // a known one gives the project's whole history, not a selection by branch.
    if (!branch.empty() && !branch_known(*project, branch)) return Reply{200, {{"commits", json::array()}}};
    // Looked up with find, since operator[] would add an empty entry for a project without
    // commits.
    const auto it = store.commits.find(project_id);
    return Reply{200, {{"commits", it == store.commits.end() ? json::array() : it->second}}};
  });

  route("GET", api + "/projects", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
    std::lock_guard lock(store.mu);
    return Reply{200, {{"projects", store.projects}}};
  });

  route("POST", api + "/projects", Access::Bearer,
        [this](const httplib::Request& req) -> Result<Reply> { return create_project(req); });

  route("GET", api + R"(/projects/([^/]+))", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
    std::lock_guard lock(store.mu);
    const json* project = store.find_project(req.matches[1]);
    if (!project) return fail(404, "Project not found: " + std::string(req.matches[1]));
    // The project is the reply body itself, with no "project" key around it, unlike the reply of
    // create_project.
    return Reply{200, *project};
  });

  route("GET", api + "/domains", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
    const std::string project_id = req.get_param_value("project_id");
    std::lock_guard lock(store.mu);
    // No project_id means the domains of all projects.
    if (!project_id.empty() && !store.find_project(project_id)) return fail(404, "Project not found: " + project_id);
    json list = json::array();
    for (const auto& d : store.domains)
      if (project_id.empty() || d["project_id"] == project_id) list.push_back(d);
    return Reply{200, {{"domains", list}}};
  });

  route("GET", api + "/migrations/database", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
    const std::string project_id = req.get_param_value("project_id");
    const std::string environment = req.get_param_value("environment");
    if (project_id.empty()) return fail(400, "Missing query parameter: project_id");
    // The environment has no default: a missing parameter reads as an empty string and is refused
    // here.
    if (environment != "production" && environment != "staging")
      return fail(400, "Query parameter environment must be production or staging");
    std::lock_guard lock(store.mu);
    if (!store.find_project(project_id)) return fail(404, "Project not found: " + project_id);
    // Databases are keyed by project id and environment joined with a bar, for example
    // "3|production". A project without one gets a 200 with null.
    const auto it = store.databases.find(project_id + "|" + environment);
    return Reply{200, {{"database", it == store.databases.end() ? json(nullptr) : it->second}}};
  });

  // The links the app opens in the browser land here.
  http.Get(R"(/dashboard(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Torvex dashboard</title><h1>Torvex web dashboard</h1><p>Development "
        "substitute for " +
            req.path + "</p>",
        "text/html");
  });
}

// Reads store.domains without locking, so the caller must hold store.mu, as the commits route
// does.
bool DevServer::Impl::branch_known(const json& project, const std::string& branch) const {
  // "main" counts as known even when the default branch is something else or empty, which fits
  // create_project, where an empty default deploys from main.
  if (branch == project["default_branch"] || branch == "main") return true;
  // A branch also counts when one of the project's own domains deploys it; the branches of other
  // projects' domains do not.
  for (const auto& d : store.domains)
    if (d["project_id"] == project["id"])
      for (const auto& b : d["branches"])
        if (b["branch"] == branch) return true;
  return false;
}

// Checks the body first, then takes the lock and checks GitHub, the repository and the project
// limit. Ids are drawn only after that, so a refused request uses none up. A new project also gets
// one domain and a commit list, so it can be deployed at once.
Result<Reply> DevServer::Impl::create_project(const httplib::Request& req) {
  auto body = parse_object(req.body, false);
  if (!body) return std::unexpected(body.error());
  auto owner = require_text(*body, "github_owner");
  if (!owner) return std::unexpected(owner.error());
  auto repo = require_text(*body, "github_repo");
  if (!repo) return std::unexpected(repo.error());
  auto name = require_text(*body, "name", false);
  if (!name) return std::unexpected(name.error());
  // find_first_not_of returns npos for an empty name as well as for one made of white space, so
  // this single test covers both.
  if (name->find_first_not_of(" \t\r\n") == std::string::npos) return fail(400, "Project name must not be blank");
  if (name->size() > 200) return fail(400, "Project name is too long (200 characters at most)");
  auto branch = optional_text(*body, "default_branch");
  if (!branch) return std::unexpected(branch.error());
  auto auto_deploy = optional_bool(*body, "auto_deploy", false);
  if (!auto_deploy) return std::unexpected(auto_deploy.error());

  std::lock_guard lock(store.mu);
  if (!store.github_connected) return fail(400, "GitHub is not connected");
  // Owner and name must both match the same repository entry, and the comparison is
  // case-sensitive.
  const bool repo_known = std::any_of(store.repositories.begin(), store.repositories.end(),
                                      [&](const json& r) { return r["owner"] == *owner && r["name"] == *repo; });
  if (!repo_known) return fail(404, "Repository not found: " + *owner + "/" + *repo);
  if (store.projects.size() >= kMaxProjects) return fail(409, "Project limit reached");

  const auto now = Clock::now();
  const std::string id = std::to_string(store.next_project_id++);
  json project = {{"id", id},
                  {"name", *name},
                  {"github_owner", *owner},
                  {"github_repo", *repo},
                  {"default_branch", *branch},
                  {"auto_deploy", *auto_deploy},
                  {"created_at", iso_time(now)}};
  // The project keeps the default branch as given, even when empty; only the domain's branch is
  // filled in with main.
  const std::string deploy_branch = branch->empty() ? "main" : *branch;
  // The project id in the host name keeps two projects with the same name apart: "My App" with id
  // 7 gets my-app-7.torvex.app. Braced lists are evaluated left to right, so the branch id below
  // sees the counter already raised: domain 12 gets branch id 1013.
  json domain = {{"id", std::to_string(store.next_domain_id++)},
                 {"project_id", id},
                 {"domain", slug_of(*name) + "-" + id + ".torvex.app"},
                 {"status", "active"},
                 {"health_status", "healthy"},
                 {"is_primary", true},
                 {"ssl_status", "valid"},
                 {"branches", json::array({{{"id", std::to_string(store.next_domain_id + 1000)},
                                            {"branch", deploy_branch},
                                            {"auto_deploy", *auto_deploy},
                                            {"server", {{"name", "web-1"}, {"type", "vps"}}}}})}};
  // New projects go to the front of the list, domains to the back.
  store.projects.insert(store.projects.begin(), project);
  store.domains.push_back(domain);
  // The repository's history, as far as we know it.
  json commits = json::array();
  // Copies the history from another project on the same repository; if there are several, the last
  // one in the list wins. The new project is already in the list, so it has to be skipped by id,
  // or its own missing history could replace the one found.
  for (const auto& p : store.projects)
    if (p["github_owner"] == *owner && p["github_repo"] == *repo && p["id"] != id) commits = store.commits[p["id"]];
  // With no history to copy, one commit is made up so that there is something to deploy. Its hash
  // comes from the owner and repository name, not from the project id, and its date lies 30 hours
  // back.
  if (commits.empty())
    commits.push_back({{"sha", fake_sha(*owner + "/" + *repo)},
                       {"commit",
                        {{"message", "Initial commit\n\nCreated from the repository template."},
                         {"author",
                          {{"name", "Robin Vale"},
                           {"email", "robin@acme.dev"},
                           {"date", iso_time(now - std::chrono::hours(30))}}}}}});
  // Each project holds its own list under its id, which is where deploy_commit looks for the
  // commit message.
  store.commits[id] = commits;
  store.add_log("info", "projects", "Project " + *name + " created from " + *owner + "/" + *repo, now);
  return Reply{201, {{"project", project}, {"domains", json::array({domain})}}};
}

}  // namespace devserver
