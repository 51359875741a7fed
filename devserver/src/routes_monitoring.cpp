// The monitoring and logs routes: servers, their metrics, requests, errors, top endpoints and the
// platform log.
#include "server_impl.hpp"

namespace devserver {

namespace {

// A missing parameter means 24h, but one that is present is checked as it stands, so a misspelt
// range is an error and does not fall back to the default.
Result<std::string> range_param(const httplib::Request& req) {
  const std::string range = req.has_param("range") ? req.get_param_value("range") : "24h";
  if (!valid_range(range)) return fail(400, "Query parameter range must be one of 1h, 24h, 7d, 30d");
  return range;
}

}  // namespace

// Servers and logs are read from the store under its lock. The request and error series and the
// top endpoints are computed from the range alone, so those handlers capture nothing and take no
// lock.
void DevServer::Impl::routes_monitoring() {
  const std::string api = "/backend/api";

  route("GET", api + "/monitoring/servers-summary", Access::Bearer, [this](const httplib::Request&) -> Result<Reply> {
    std::lock_guard lock(store.mu);
    return Reply{200, {{"servers", store.servers}}};
  });

  route("GET", api + "/monitoring/server-metrics", Access::Bearer,
        [this](const httplib::Request& req) -> Result<Reply> {
          auto range = range_param(req);
          if (!range) return std::unexpected(range.error());
          const std::string id = req.get_param_value("server_id");
          if (id.empty()) return fail(400, "Missing query parameter: server_id");
          // Held until server_metrics returns, because s refers to an entry inside the store.
          std::lock_guard lock(store.mu);
          for (const auto& s : store.servers)
            if (s["id"] == id) return Reply{200, server_metrics(s, *range, Clock::now())};
          return fail(404, "Server not found: " + id);
        });

  route("GET", api + "/monitoring/requests", Access::Bearer, [](const httplib::Request& req) -> Result<Reply> {
    auto range = range_param(req);
    if (!range) return std::unexpected(range.error());
    return Reply{200, request_series(*range, Clock::now())};
  });

  route("GET", api + "/monitoring/errors", Access::Bearer, [](const httplib::Request& req) -> Result<Reply> {
    auto range = range_param(req);
    if (!range) return std::unexpected(range.error());
    return Reply{200, error_series(*range, Clock::now())};
  });

  route("GET", api + "/monitoring/top-endpoints", Access::Bearer, [](const httplib::Request& req) -> Result<Reply> {
    auto range = range_param(req);
    if (!range) return std::unexpected(range.error());
    return Reply{200, {{"endpoints", top_endpoints(*range)}}};
  });

  route("GET", api + "/logs", Access::Bearer, [this](const httplib::Request& req) -> Result<Reply> {
    auto limit = int_param(req, "limit", 1, 1000, 200);
    if (!limit) return std::unexpected(limit.error());
    // Lower-casing the query lets level=ERROR find entries stored as "error"; the stored level
    // itself is compared unchanged.
    const std::string level = to_lower(req.get_param_value("level"));
    const std::string search = to_lower(req.get_param_value("search"));
    std::lock_guard lock(store.mu);
    json list = json::array();
    for (const auto& e : store.platform_log) {
      // The limit counts entries that passed the filters, not entries looked at: limit=2 with
      // level=error keeps going past info entries until it has two errors.
      if (list.size() >= static_cast<std::size_t>(*limit)) break;
      // Both an empty level and "all" switch the filter off.
      if (!level.empty() && level != "all" && e["level"] != level) continue;
      // A hit in either the message or the category is enough. An entry may lack a category, which
      // then reads as empty, but it must have a message and a level.
      if (!search.empty() && to_lower(e["message"].get<std::string>()).find(search) == std::string::npos &&
          to_lower(e.value("category", "")).find(search) == std::string::npos)
        continue;
      list.push_back(e);
    }
    return Reply{200, {{"logs", list}}};
  });
}

}  // namespace devserver
