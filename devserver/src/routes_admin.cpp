// The admin API for tests: health, faults, chaos, the request log, reset, tokens, web sessions and
// the account's state. Loopback clients only (checked before routing, in server.cpp).
#include <algorithm>
#include <cctype>

#include "data_seed.hpp"
#include "server_impl.hpp"

namespace devserver {

// Handlers given to route() return a Reply or an error and leave writing the response to it. Store
// fields, step_ms and the pipeline are used with store.mu held, while faults, chaos, requests and
// auth are called here without it. A new handler that touches the store has to take the lock too,
// since the state and reset routes change the same fields.
void DevServer::Impl::routes_admin() {
  route("GET", "/__admin/health", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    // step_ms is rewritten under this lock by the state and reset routes, so it is read under it
    // as well.
    std::lock_guard lock(store.mu);
    return Reply{200, {{"ok", true}, {"port", port}, {"active_pipelines", pipeline.active()}, {"step_ms", step_ms}}};
  });

  route("POST", "/__admin/faults", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    auto body = parse_object(req.body, false);
    if (!body) return std::unexpected(body.error());
    auto fault = faults.add(*body);
    if (!fault) return std::unexpected(fault.error());
    return Reply{201, fault->to_json()};
  });
  route("GET", "/__admin/faults", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    return Reply{200, {{"faults", faults.list()}}};
  });
  route("DELETE", "/__admin/faults", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    faults.clear();
    return Reply{204, nullptr};
  });
  route("DELETE", R"(/__admin/faults/(\d+))", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    // The pattern admits any number of digits, so the parse can fail; that gives the same 404 as
    // an unknown id. The parse is tested first because *id may be read only after it succeeded.
    auto id = parse_int(req.matches[1].str(), 0, 1'000'000'000LL);
    if (!id || !faults.remove(*id)) return fail(404, "No such fault");
    return Reply{204, nullptr};
  });

  route("POST", "/__admin/chaos", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    auto body = parse_object(req.body, false);
    if (!body) return std::unexpected(body.error());
    const auto seed = body->find("seed");
    // A null seed counts as missing, so both get the same message.
    if (seed == body->end() || seed->is_null()) return fail(400, "Missing field: seed");
    // The type test has to come first, because the conversions after it expect a number. A value
    // too big for long long turns negative and is refused by the < 0 test: 18446744073709551615
    // becomes -1. A float such as 3.0 is refused as well, and 0 is a valid seed.
    if (!seed->is_number_integer() || seed->get<long long>() < 0 || seed->get<long long>() > kMaxChaosSeed)
      return fail(400, "Field seed must be a whole number from 0 to " + std::to_string(kMaxChaosSeed));
    chaos.start(seed->get<std::uint64_t>());
    return Reply{200, chaos.state()};
  });
  route("DELETE", "/__admin/chaos", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    chaos.stop();
    return Reply{200, chaos.state()};
  });
  route("GET", "/__admin/chaos", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    return Reply{200, chaos.state()};
  });

  route("GET", "/__admin/requests", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    auto since = int_param(req, "since", 0, 1'000'000'000'000LL, 0);
    if (!since) return std::unexpected(since.error());
    std::string method = req.get_param_value("method");
    // Upper-casing lets method=get match GET. The cast to unsigned char is needed because toupper
    // is undefined for negative char values.
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    json list = requests.list(*since, method, req.get_param_value("path"));
    // last_id is the cursor for the next poll's since, taken from the last entry of the list. With
    // no match, since is echoed, so a poll with since=42 that finds nothing returns 42 and the
    // client keeps its place.
    const long long last = list.empty() ? *since : list.back()["id"].get<long long>();
    return Reply{200, {{"requests", list}, {"last_id", last}}};
  });
  route("DELETE", "/__admin/requests", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    requests.clear();
    return Reply{204, nullptr};
  });

  route("POST", "/__admin/reset", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    faults.clear();
    // Chaos returns to its configured state, which is not always off: with a seed in the options
    // it starts again from that seed.
    if (options.chaos_seed)
      chaos.start(*options.chaos_seed);
    else
      chaos.stop();
    requests.clear();
    auth.reset();
    std::lock_guard lock(store.mu);
    // The pipeline is emptied before the store because its runs are keyed by deployment id, and
    // reset_store sets those ids back to 1001. It must not be cleared afterwards, since seed_store
    // is handed the pipeline too.
    pipeline.clear();
    reset_store();
    return Reply{200, {{"ok", true}}};
  });

  route("POST", "/__admin/tokens", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    auto body = parse_object(req.body, true);
    if (!body) return std::unexpected(body.error());
    // Without ttl_ms the optional stays empty and the lifetime is left to auth.issue. An explicit
    // null is not the same as leaving the field out: it fails the integer test and gets a 400.
    // Zero is accepted.
    std::optional<std::chrono::milliseconds> ttl;
    if (body->contains("ttl_ms")) {
      if (!(*body)["ttl_ms"].is_number_integer() || (*body)["ttl_ms"].get<long long>() < 0)
        return fail(400, "Field ttl_ms must be a whole number of milliseconds");
      ttl = std::chrono::milliseconds((*body)["ttl_ms"].get<long long>());
    }
    return Reply{201, {{"token", auth.issue(ttl)}, {"user", auth.account().to_json()}}};
  });

  route("POST", "/__admin/web-session", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    auto body = parse_object(req.body, true);
    if (!body) return std::unexpected(body.error());
    auto email = optional_text(*body, "email", auth.account().email);
    if (!email) return std::unexpected(email.error());
    auto with_token = optional_bool(*body, "with_token", true);
    if (!with_token) return std::unexpected(with_token.error());
    const std::string cookie = auth.open_web_session(*email, *with_token);
    // open_web_session returns just the cookie value, so the session is looked up again to learn
    // its token. The reply has a null token when the session carries none, as with with_token
    // false.
    const auto session = auth.web_session(cookie);
    return Reply{201,
                 {{"cookie_name", kSessionCookie},
                  {"cookie_value", cookie},
                  {"cookie", std::string(kSessionCookie) + "=" + cookie},
                  {"path", "/bralen"},
                  {"token", session && !session->token.empty() ? json(session->token) : json(nullptr)}}};
  });
  route("DELETE", "/__admin/web-session", Access::Admin, [this](const httplib::Request&) -> Result<Reply> {
    auth.close_web_sessions();
    return Reply{204, nullptr};
  });
  // For a browser under test: visiting this page leaves it signed in to the sign-in service.
  http.Get("/__admin/web-session/start", [this](const httplib::Request& req, httplib::Response& res) {
    // Registered on http directly because it answers with a header and an HTML page rather than a
    // JSON Reply.
    const std::string email = req.has_param("email") ? req.get_param_value("email") : auth.account().email;
    // Just the exact value 0 turns the token off; a missing parameter reads as an empty string and
    // leaves it on.
    const bool with_token = req.get_param_value("with_token") != "0";
    std::string same_site = req.has_param("samesite") ? req.get_param_value("samesite") : "Lax";
    // The comparison is case-sensitive, so "none" becomes Lax and one of three known spellings
    // reaches the header. For None a test should also pass secure=1, as current browsers drop a
    // SameSite=None cookie that lacks Secure.
    if (same_site != "Lax" && same_site != "Strict" && same_site != "None") same_site = "Lax";
    const bool secure = req.get_param_value("secure") == "1";
    const std::string cookie = auth.open_web_session(email, with_token);
    // Path=/bralen makes the browser send the cookie to the sign-in routes, where /auth/me reads
    // it, and not to /backend/api. With no expiry given, it lasts for the browser session.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + cookie +
                                     "; Path=/bralen; HttpOnly; SameSite=" + same_site + (secure ? "; Secure" : ""));
    res.set_content("<!doctype html><title>Signed in</title><p>Signed in to Bralen as " + email + "</p>", "text/html");
  });

  // Changes just the fields present in the body and answers with the resulting values, so {} works
  // as a read.
  route("POST", "/__admin/state", Access::Admin, [this](const httplib::Request& req) -> Result<Reply> {
    auto body = parse_object(req.body, true);
    if (!body) return std::unexpected(body.error());
    std::lock_guard lock(store.mu);
    if (body->contains("github_connected")) {
      if (!(*body)["github_connected"].is_boolean()) return fail(400, "Field github_connected must be a boolean");
      store.github_connected = (*body)["github_connected"];
    }
    if (body->contains("subscription")) {
      if (!(*body)["subscription"].is_object() && !(*body)["subscription"].is_null())
        return fail(400, "Field subscription must be an object or null");
      // Null removes the subscription, and bootstrap then leaves the key out of its reply.
      store.subscription = (*body)["subscription"];
    }
    if (body->contains("step_ms")) {
      if (!(*body)["step_ms"].is_number_integer() || (*body)["step_ms"] < 1 || (*body)["step_ms"] > 600000)
        return fail(400, "Field step_ms must be a whole number from 1 to 600000");
      step_ms = (*body)["step_ms"];
      // Both copies must change together: the member goes into the plans and runs of later
      // deployments, while the pipeline keeps a setting of its own.
      pipeline.set_step_ms(step_ms);
    }
    if (body->contains("fail_next")) {
      if (!(*body)["fail_next"].is_number_integer() || (*body)["fail_next"] < 0)
        return fail(400, "Field fail_next must be a whole number");
      // deploy_commit uses this count up one deployment at a time, so 2 makes the next two fail.
      store.fail_next = (*body)["fail_next"];
    }
    if (body->contains("fail_step")) {
      if (!(*body)["fail_step"].is_string()) return fail(400, "Field fail_step must be a step key");
      const std::string key = (*body)["fail_step"];
      const bool known = std::any_of(step_catalogue().begin(), step_catalogue().end(),
                                     [&](const Step& s) { return key == s.key && key != "queue.wait"; });
      if (!known) return fail(400, "Field fail_step must be a step key of the catalogue (not queue.wait)");
      store.fail_step = key;
    }
    return Reply{200,
                 {{"github_connected", store.github_connected},
                  {"subscription", store.subscription},
                  {"step_ms", step_ms},
                  {"fail_next", store.fail_next},
                  {"fail_step", store.fail_step}}};
  });
}

// Takes no lock itself: the reset route calls it with store.mu held and the pipeline already
// cleared.
void DevServer::Impl::reset_store() {
  store.projects = json::array();
  store.domains = json::array();
  store.servers = json::array();
  store.repositories = json::array();
  store.commits.clear();
  store.databases.clear();
  store.deployments.clear();
  store.deployment_numbers.clear();
  store.platform_log.clear();
  // The counters go back along with the lists, so numbering after a reset starts from the same
  // values again.
  store.next_deployment_id = 1001;
  store.next_order = 1;
  store.next_log_id = 1;
  store.deployments_created = 0;
  store.fail_next = 0;
  store.fail_step = "build.test";
  step_ms = options.step_ms;
  // Seeding comes last, as the assignments above would wipe out what it adds.
  seed_store(store, &pipeline, options, Clock::now());
}

}  // namespace devserver
