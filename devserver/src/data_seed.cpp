/*
 * Fills a store with a fixed demo account and computes the chart figures shown for it. seed_store
 * writes projects, domains and commits first, because the deployment history and the live
 * deployments look them up. Past deployments are made by replaying whole or partial plans at once
 * with back-dated times, while live ones are replayed part-way and handed to the pipeline. Random
 * choices come from generators with fixed seeds, so they repeat on each start. The chart functions
 * don't touch the store; they derive their curves from the range and, for servers, the server's
 * own figures.
 */
#include "data_seed.hpp"

#include <cmath>
#include <ctime>

namespace devserver {

namespace {

using namespace std::chrono_literals;

// Small deterministic generator so every start shows the same account.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the high bits, since the low bits of such a generator repeat with short periods; the
    // result is below 2^31.
    return static_cast<std::uint32_t>(state >> 33);
  }
  // Both ends are included: between(0, 30) takes the remainder by 31. hi must not be below lo, as
  // hi - lo + 1 is the divisor.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
  // From 0 to 0.9999 in steps of 0.0001, never 1.
  double unit() { return (next() % 10000) / 10000.0; }
};

json server_ref(const char* name, const char* type) { return {{"name", name}, {"type", type}}; }

// A null server or path leaves its key out rather than storing null, so readers must allow for
// "server" and "deploy_path" being absent.
json branch(const char* id, const char* name, bool auto_deploy, json server = nullptr, const char* path = nullptr) {
  json b = {{"id", id}, {"branch", name}, {"auto_deploy", auto_deploy}};
  if (!server.is_null()) b["server"] = std::move(server);
  if (path) b["deploy_path"] = path;
  return b;
}

json project(const char* id, const char* name, const char* owner, const char* repo, const char* default_branch,
             TimePoint created) {
  return {{"id", id},
          {"name", name},
          {"github_owner", owner},
          {"github_repo", repo},
          {"default_branch", default_branch},
          {"auto_deploy", false},
          {"created_at", iso_time(created)}};
}

struct CommitSeed {
  const char* author;
  const char* message;
};

// Builds a GitHub-shaped commit list, newest first, so element 0 is the latest commit. Each sha
// comes from the name and position, which keeps it the same on every start.
json make_commits(const std::string& project_id, const std::vector<CommitSeed>& seeds, TimePoint now,
                  bool with_failing) {
  json list = json::array();
  auto when = now - 3h;
  int n = 0;
  for (const auto& c : seeds) {
    std::string sha = fake_sha(project_id + "/" + std::to_string(n));
    // The prefix "fa11" is a marker that seed_history tests for. A sha that has it by chance
    // becomes "ba11...", so only the second commit can carry it, and only when with_failing is
    // set.
    if (sha.starts_with("fa11")) sha[0] = 'b';
    if (with_failing && n == 1) sha.replace(0, 4, "fa11");
    const std::string email = to_lower(std::string(c.author).substr(0, std::string(c.author).find(' '))) + "@acme.dev";
    list.push_back(
        {{"sha", sha},
         {"commit",
          {{"message", c.message}, {"author", {{"name", c.author}, {"email", email}, {"date", iso_time(when)}}}}},
         {"html_url", "https://github.com/acme/" + project_id + "/commit/" + sha}});
    // The gaps cycle through 11, 18 and 25 hours, so the commits start 3, 14, 32 and 57 hours
    // before the time passed in.
    when -= std::chrono::hours(11 + 7 * (n % 3));
    ++n;
  }
  return list;
}

void seed_log(Store& store, TimePoint now) {
  struct Entry {
    const char* level;
    const char* category;
    const char* message;
  };
  static const Entry entries[] = {
      {"error", "server", "Health check failed for edge-1: connection refused"},
      {"error", "ssl", "Certificate renewal failed for billing-legacy.acme.dev: DNS challenge timed out"},
      {"error", "deploy", "Worker build-3 lost its connection to the release store"},
      {"warning", "server", "db-1 has not reported metrics for 2 hours"},
      {"warning", "billing", "Build minutes at 85% of the monthly allowance"},
      {"warning", "dns", "staging.shop.acme.dev resolves to two addresses"},
      {"info", "auth", "Signed in from a new device (Linux desktop)"},
      {"info", "ssl", "Certificate renewed for shop.acme.dev"},
      {"info", "server", "web-2 rebooted after kernel update"},
      {"info", "deploy", "Release store pruned: 14 old releases removed"},
      {"debug", "server", "Collected metrics from web-1 in 42 ms"},
      {"debug", "queue", "Worker build-2 idle"},
      {"info", "", "Nightly backup of billing finished (1.2 GB)"},
  };
  Lcg rng{7};
  for (int i = 0; i < 64; ++i) {
    const Entry& e = entries[rng.next() % std::size(entries)];
    // Entries are added from newest to oldest. The jitter of at most 30 minutes is smaller than
    // the 45-minute spacing, so neighbours stay at least 15 minutes apart and never swap. The
    // first is 5 to 35 minutes old, the last (i = 63) 2840 to 2870 minutes, about two days.
    store.add_log(e.level, e.category, e.message, now - std::chrono::minutes(5 + i * 45 + rng.between(0, 30)));
  }
}

// Plays a plan instantly with timestamps starting at `created`, each action `scale` times its delay.
void replay(Store& store, Deployment& d, const std::vector<Action>& plan, std::size_t count, double scale) {
  TimePoint t = d.created_at;
  for (std::size_t i = 0; i < count && i < plan.size(); ++i) {
    // Delays add up: with scale 1, delays of 500 and 300 ms stamp the actions 500 and 800 ms after
    // creation. Fractions of a millisecond are cut off for each action.
    t += std::chrono::milliseconds(static_cast<long long>(plan[i].delay_ms * scale));
    // A false result ends the replay, even if count allows more actions.
    if (!apply_action(store, d, plan[i], t)) break;
  }
}

// Creates 36 past deployments, twelve for each of projects 1 to 3. A project listed here needs at
// least one domain and one commit, because the code takes doms.front() and a remainder by
// commits.size(). The generator is drawn from in a fixed order, so an added or removed draw
// changes every deployment after it.
void seed_history(Store& store, TimePoint now) {
  Lcg rng{42};
  struct Pending {
    std::string project_id;
    TimePoint at;
  };
  std::vector<Pending> pending;
  for (const char* pid : {"1", "2", "3"})
    for (int i = 0; i < 12; ++i) pending.push_back({pid, now - std::chrono::hours(rng.between(6, 35 * 24))});
  // Sorted oldest first across the projects, so deployments are created in the order of their
  // times.
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.at < b.at; });

  int index = 0;
  for (const auto& p : pending) {
    ++index;
    const json& proj = *store.find_project(p.project_id);
    std::vector<const json*> doms;
    for (const auto& d : store.domains)
      if (d["project_id"] == p.project_id) doms.push_back(&d);
    const json* primary = doms.front();
    // Without a primary domain the first one stands in, as for project 2, which gets domain 103.
    for (const json* d : doms)
      if (d->value("is_primary", false)) primary = d;
    // About one in four goes to the project's last domain, so the order of store.domains matters.
    // Project 1 gets 102 that way; for project 3 the last domain is also the primary, 105, so 104
    // gets no history.
    const json& dom = rng.next() % 4 == 0 ? *doms.back() : *primary;
    const json& commits = store.commits[p.project_id];
    const json* commit = &commits[rng.next() % commits.size()];
    // A marked commit is swapped for the newest one, which never has the marker, so no past
    // deployment uses it.
    if ((*commit)["sha"].get<std::string>().starts_with("fa11")) commit = &commits[0];
    std::string branch = proj["default_branch"].get<std::string>();
    if (branch.empty()) branch = "main";
    // The domain's first branch wins over the project's default, so a deployment to domain 102 is
    // on "Develop" though the project defaults to "main".
    if (!dom["branches"].empty()) branch = dom["branches"][0]["branch"].get<std::string>();

    Deployment& d = store.create_deployment(proj, dom, branch, (*commit)["sha"].get<std::string>(),
                                            (*commit)["commit"]["message"].get<std::string>(), p.at);
    // The last argument is the step length in milliseconds, here 9 to 17 seconds; seed_live passes
    // options.step_ms in the same place.
    PlanInput in = plan_input_for(store, d, 9000 + rng.between(0, 8000));
    // Drawn even when the deployment turns out to be a cancelled one, which keeps the later draws
    // the same whichever branch is taken.
    const int roll = rng.between(0, 99);
    // index counts from 1, so this picks deployments 5, 16 and 27.
    if (index % 11 == 5) {
      // Stopped half-way.
      const auto plan = make_plan(d, in);
      replay(store, d, plan, plan.size() / 2, 1.0);
      // Dated from the last event, so it needs a replay that left at least one event, and it must
      // come before old events are cleared below.
      cancel_deployment(store, d, d.events.back().at + 2s);
    } else if (roll < 16) {
      // Set before make_plan, which receives it as input. Odd rolls fail in build.test, even ones
      // in build.compile.
      in.will_fail = true;
      in.fail_step = roll % 2 ? "build.test" : "build.compile";
      replay(store, d, make_plan(d, in), SIZE_MAX, 1.0);
    } else {
      replay(store, d, make_plan(d, in), SIZE_MAX, 1.0);
      // Applies to deployments 4, 13, 22 and 31, unless their roll made them fail.
      if (index % 9 == 4) d.status = "rolledback";
    }
    // Old deployments kept only their build log, as after an archive.
    if (now - d.created_at > std::chrono::hours(24 * 28)) d.events.clear();
  }
}

void seed_live(Store& store, Pipeline& pipeline, const Options& options, TimePoint now) {
  {
    const json& proj = *store.find_project("1");
    const json& commit = store.commits["1"][0];
    Deployment& d =
        store.create_deployment(proj, *store.find_domain("101"), "main", commit["sha"], commit["commit"]["message"],
                                now - std::chrono::milliseconds(3 * options.step_ms));
    auto plan = make_plan(d, plan_input_for(store, d, options.step_ms));
    const std::size_t done = 8;  // queued, cloned, installing dependencies
    replay(store, d, plan, done, 1.0);
    // The plan is moved away here, so replay has to come first. Both calls get the same count, so
    // the pipeline is told exactly how many actions have already been applied.
    pipeline.run(d.id, std::move(plan), options.step_ms, done);
  }
  {
    const json& proj = *store.find_project("3");
    const json& commit = store.commits["3"][0];
    Deployment& d = store.create_deployment(proj, *store.find_domain("105"), "main", commit["sha"],
                                            commit["commit"]["message"], now);
    auto plan = make_plan(d, plan_input_for(store, d, options.step_ms));
    // Only the first action is applied; the rest of the plan goes to the pipeline.
    replay(store, d, plan, 1, 1.0);
    pipeline.run(d.id, std::move(plan), options.step_ms, 1);
  }
}

}  // namespace

void seed_store(Store& store, Pipeline* pipeline, const Options& options, TimePoint now) {
  using namespace std::chrono;
  const auto day = hours(24);
  store.started = now;

  // Newest first.
  store.projects = json::array({
      project("4", "Docs", "acme", "docs", "trunk", now - 20 * day),
      project("3", "Billing API", "acme", "billing-api", "main", now - 60 * day),
      project("2", "Marketing site", "acme", "marketing-site", "", now - 90 * day),
      project("1", "Storefront", "acme", "storefront", "main", now - 120 * day),
  });
  // One above the highest id used in the list, so a new project can't collide with a seeded one.
  // Raise it when adding a project here; next_domain_id follows the same rule.
  store.next_project_id = 5;

  // The order within a project counts: seed_history falls back to the first domain and sends a
  // share of deployments to the last.
  store.domains = json::array({
      {{"id", "101"},
       {"project_id", "1"},
       {"domain", "shop.acme.dev"},
       {"status", "active"},
       {"health_status", "healthy"},
       {"is_primary", true},
       {"ssl_status", "valid"},
       {"deploy_path", "/var/www/storefront"},
       {"branches", json::array({branch("201", "main", true, server_ref("web-1", "vps"), "/var/www/storefront/current"),
                                 branch("202", "staging", false, server_ref("web-2", "dedicated"))})}},
      {{"id", "102"},
       {"project_id", "1"},
       {"domain", "staging.shop.acme.dev"},
       {"status", "active"},
       {"health_status", "warning"},
       {"is_primary", false},
       {"ssl_status", "pending"},
       {"branches", json::array({branch("203", "Develop", true)})}},
      {{"id", "103"},
       {"project_id", "2"},
       {"domain", "www.acme.dev"},
       {"status", "active"},
       {"health_status", "healthy"},
       {"is_primary", false},
       {"ssl_status", "valid"},
       {"deploy_path", "/srv/marketing"},
       {"branches", json::array({branch("204", "main", true, server_ref("web-1", "vps"))})}},
      {{"id", "106"},
       {"project_id", "2"},
       {"domain", "preview.acme.dev"},
       {"status", "pending"},
       {"is_primary", false},
       {"branches", json::array({branch("207", "test", false)})}},
      {{"id", "104"},
       {"project_id", "3"},
       {"domain", "billing-legacy.acme.dev"},
       {"status", "failed"},
       {"health_status", "unreachable"},
       {"is_primary", false},
       {"ssl_status", "expired"},
       {"branches", json::array()}},
      {{"id", "105"},
       {"project_id", "3"},
       {"domain", "api.acme.dev"},
       {"status", "active"},
       {"health_status", "error"},
       {"is_primary", true},
       {"ssl_status", "valid"},
       {"deploy_path", "/srv/billing"},
       {"branches", json::array({branch("205", "main", true, server_ref("api-1", "dedicated")),
                                 branch("206", "release", false, server_ref("api-1", "dedicated"))})}},
  });
  store.next_domain_id = 107;

  // Keys join the project id and the environment with a bar; only projects 1 and 3 have entries.
  store.databases = {
      {"1|production", {{"database_name", "storefront_prod"}, {"db_type", "postgresql"}}},
      {"1|staging", {{"database_name", "storefront_staging"}, {"db_type", "postgresql"}}},
      {"3|production", {{"database_name", "billing"}, {"db_type", "mysql"}}},
  };

  const auto seen = [&](auto ago) { return iso_time(now - ago); };
  // Server 25 has no usage figures and 26 has no last-seen time either, so code reading these
  // fields needs defaults, as in server_metrics.
  store.servers = json::array({
      {{"id", "21"},
       {"name", "web-1"},
       {"type", "vps"},
       {"status", "online"},
       {"last_seen_at", seen(20s)},
       {"cpu_usage", 34.2},
       {"memory_usage", 61.5},
       {"disk_usage", 48.0},
       {"load_avg", 0.82}},
      {{"id", "22"},
       {"name", "web-2"},
       {"type", "dedicated"},
       {"status", "online"},
       {"last_seen_at", seen(35s)},
       {"cpu_usage", 12.7},
       {"memory_usage", 38.1},
       {"disk_usage", 71.4},
       {"load_avg", 0.31}},
      {{"id", "23"},
       {"name", "api-1"},
       {"type", "dedicated"},
       {"status", "online"},
       {"last_seen_at", seen(12s)},
       {"cpu_usage", 88.9},
       {"memory_usage", 79.3},
       {"disk_usage", 55.0},
       {"load_avg", 3.74}},
      {{"id", "24"},
       {"name", "db-1"},
       {"type", "database"},
       {"status", "stale"},
       {"last_seen_at", seen(2h)},
       {"cpu_usage", 22.0},
       {"memory_usage", 84.6},
       {"disk_usage", 92.3},
       {"load_avg", 1.05}},
      {{"id", "25"}, {"name", "edge-1"}, {"type", "vps"}, {"status", "offline"}, {"last_seen_at", seen(72h)}},
      {{"id", "26"}, {"name", "build-1"}, {"type", "builder"}, {"status", "provisioning"}},
  });

  store.repositories = json::array({
      {{"owner", "acme"}, {"name", "storefront"}, {"default_branch", "main"}, {"private", false}},
      {{"owner", "acme"}, {"name", "marketing-site"}, {"default_branch", ""}, {"private", false}},
      {{"owner", "acme"}, {"name", "billing-api"}, {"default_branch", "main"}, {"private", true}},
      {{"owner", "acme"}, {"name", "docs"}, {"default_branch", "trunk"}, {"private", false}},
      {{"owner", "acme"}, {"name", "design-tokens"}, {"default_branch", "main"}, {"private", false}},
  });
  store.subscription = {{"slug", "pro"}, {"name", "Pro"}};
  store.github_connected = true;

  // The only list built with the failing marker, which lands on its second commit, "Try the new
  // bundler".
  store.commits["1"] = make_commits(
      "storefront",
      {{"Robin Vale",
        "Speed up product image loading\n\nServe AVIF where the browser accepts it and keep WebP as the fallback."},
       {"Sam Okoro", "Try the new bundler\n\nExperimental: this is known to break the checkout tests."},
       {"Ines Marquez",
        "Fix rounding of discount codes\n\nPercent discounts were rounded before tax.\nRound once, at the end."},
       {"Theo Lind", "Add gift card balance to the cart"},
       {"Robin Vale", "Upgrade payment SDK to 4.2\n\nCloses #318."},
       {"Sam Okoro", "Lazy-load the reviews widget"},
       {"Ines Marquez", "Cache category pages for five minutes\n\nPurged on product update."},
       {"Theo Lind", "Initial storefront"}},
      now, true);
  store.commits["2"] =
      make_commits("marketing-site",
                   {{"Ines Marquez", "New pricing page\n\nThree plans, yearly toggle, FAQ at the bottom."},
                    {"Robin Vale", "Fix broken link in the footer"},
                    {"Theo Lind", "Add case study: Northwind\n\nWith quotes approved by their team."},
                    {"Ines Marquez", "Compress hero images"},
                    {"Sam Okoro", "Initial site"}},
                   now - 2h, false);
  store.commits["3"] = make_commits(
      "billing-api",
      {{"Sam Okoro", "Retry webhook delivery with backoff\n\nUp to 5 attempts: 1, 2, 4, 8 and 16 minutes."},
       {"Theo Lind", "Add invoice PDF endpoint"},
       {"Robin Vale",
        "Migrate amounts to integer cents\n\nIncludes a migration for existing invoices.\nRun it before the deploy."},
       {"Sam Okoro", "Log Stripe request ids"},
       {"Theo Lind", "Validate currency codes"},
       {"Ines Marquez", "Initial API"}},
      now - 5h, false);
  store.commits["4"] =
      make_commits("docs",
                   {{"Robin Vale", "Document rollbacks\n\nExplains the release symlink and how long a rollback takes."},
                    {"Ines Marquez", "Fix typos in the quick start"},
                    {"Theo Lind", "Initial docs"}},
                   now - 26h, false);

  seed_log(store, now);
  // Needs the projects, domains and commits set above.
  seed_history(store, now);
  if (pipeline && options.live_seed) seed_live(store, *pipeline, options, now);
}

// ---- Monitoring figures ------------------------------------------------------------------------

namespace {

struct RangeShape {
  int points;
  std::chrono::seconds step;
  const char* format;
};

// Any range it doesn't know, and so a plain day too, gets 24 hourly points. Labels and curves both
// take their length from here, which keeps them equally long.
RangeShape shape_of(std::string_view range) {
  using namespace std::chrono;
  if (range == "1h") return {12, minutes(5), "%H:%M"};
  if (range == "7d") return {7, hours(24), "%b %d"};
  if (range == "30d") return {30, hours(24), "%b %d"};
  return {24, hours(1), "%H:00"};
}

json labels_for(std::string_view range, TimePoint now) {
  const RangeShape shape = shape_of(range);
  json labels = json::array();
  // Counts down so the labels run from oldest to newest and the last is `now` itself. For "1h" at
  // 14:32 UTC they go from 13:37 to 14:32 in steps of five minutes.
  for (int i = shape.points - 1; i >= 0; --i) {
    const std::time_t t = Clock::to_time_t(now - shape.step * i);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, shape.format, &tm);
    labels.push_back(buf);
  }
  return labels;
}

// Makes a sine curve around base with noise of up to a fifth of swing either way, so values stay
// within base ± 1.2 × swing before clamping. The seed sets both the phase and the noise, so equal
// arguments give equal curves.
json wave(std::string_view range, std::uint64_t seed, double base, double swing, double lo, double hi, int decimals) {
  const RangeShape shape = shape_of(range);
  Lcg rng{seed};
  json data = json::array();
  const double scale = std::pow(10.0, decimals);
  for (int i = 0; i < shape.points; ++i) {
    double v = base + swing * std::sin(i * 0.7 + static_cast<double>(seed % 7)) + swing * 0.4 * (rng.unit() - 0.5);
    // Clamping matters for busy servers: a CPU base of 88.9 with swing 12 could reach 103.3 and is
    // held at 100.
    v = std::min(hi, std::max(lo, v));
    // With one decimal, 34.26 becomes 342.6, rounds to 343 and is stored as 34.3.
    data.push_back(std::round(v * scale) / scale);
  }
  return data;
}

std::uint64_t seed_of(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  // The cast keeps bytes above 127 from being sign-extended, so the result doesn't depend on
  // whether char is signed. Overflow wraps, as the type is unsigned.
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

// An exact, case-sensitive match. shape_of accepts any text, so a caller that wants unknown ranges
// refused has to ask here first.
bool valid_range(std::string_view range) {
  for (const char* r : kRanges)
    if (range == r) return true;
  return false;
}

json server_metrics(const json& server, std::string_view range, TimePoint now) {
  const std::string id = server["id"].get<std::string>();
  const double cpu = server.value("cpu_usage", 5.0), mem = server.value("memory_usage", 20.0);
  const double disk = server.value("disk_usage", 30.0), load = server.value("load_avg", 0.1);
  // Depends on the server and range but not on the time, so repeated calls return the same curves
  // under moving labels. The offsets 1 to 4 below give each dataset its own curve.
  const std::uint64_t s = seed_of(id + std::string(range));
  return {{"labels", labels_for(range, now)},
          {"datasets", json::array({
                           {{"label", "CPU %"}, {"data", wave(range, s + 1, cpu, 12, 0, 100, 1)}},
                           {{"label", "Memory %"}, {"data", wave(range, s + 2, mem, 6, 0, 100, 1)}},
                           {{"label", "Disk %"}, {"data", wave(range, s + 3, disk, 1, 0, 100, 1)}},
                           {{"label", "Load average"}, {"data", wave(range, s + 4, load, load * 0.4 + 0.1, 0, 64, 2)}},
                       })}};
}

// The curve lies between about 960 and 2640 requests, as 1.2 × 700 is 840 either side of 1800.
json request_series(std::string_view range, TimePoint now) {
  return {{"labels", labels_for(range, now)},
          {"datasets",
           json::array({{{"label", "Requests"}, {"data", wave(range, seed_of(range), 1800, 700, 0, 1e9, 0)}}})}};
}

json error_series(std::string_view range, TimePoint now) {
  return {
      {"labels", labels_for(range, now)},
      {"datasets", json::array({{{"label", "Errors"}, {"data", wave(range, seed_of(range) + 9, 14, 10, 0, 1e9, 0)}}})}};
}

json top_endpoints(std::string_view range) {
  // The rows hold counts for one day, scaled to the range: 48210 requests become 2009 for "1h"
  // (2008.75 rounded) and 337470 for "7d". Durations and error rates aren't scaled.
  const double factor = range == "1h" ? 1.0 / 24 : range == "7d" ? 7 : range == "30d" ? 30 : 1;
  struct E {
    const char* endpoint;
    double requests, avg, err;
  };
  static const E rows[] = {
      {"GET /api/products", 48210, 42, 0.002},         {"GET /api/cart", 31877, 35, 0.004},
      {"POST /api/checkout", 6120, 310, 0.031},        {"GET /health", 5760, 3, 0.0},
      {"POST /api/webhooks/stripe", 2214, 128, 0.012}, {"GET /api/invoices/:id/pdf", 604, 870, 0.065},
  };
  json list = json::array();
  for (const auto& r : rows) {
    json e = {{"endpoint", r.endpoint},
              {"requests", static_cast<long long>(std::llround(r.requests * factor))},
              {"avg_duration", r.avg},
              {"error_rate", r.err}};
    list.push_back(std::move(e));
  }
  // Index 3 is "GET /health"; reordering the rows would take the rate from another endpoint.
  list[3].erase("error_rate");  // not every endpoint reports errors
  return list;
}

}  // namespace devserver
