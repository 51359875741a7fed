/*
 * Converts the connection settings to and from JSON and builds the two built-in records.
 */
#include "lib/settings/app_config.hpp"

#include "lib/build_sites.hpp"

namespace torvex::settings {

// The keys must match those in parse_app_config(): one added only there makes it reject this
// output, and one added only here is lost on reading.
nlohmann::json to_json(const AppConfig& c) {
  // nlohmann::ordered_json would keep field order, but the file's key order carries no meaning.
  return {
      {"env", c.env},
      {"torvex_url", c.torvex_url},
      {"bralen_url", c.bralen_url},
      {"bralen_api_url", c.bralen_api_url},
      {"bralen_app_id", c.bralen_app_id},
      {"bralen_app_slug", c.bralen_app_slug},
      {"bralen_api_key", c.bralen_api_key},
  };
}

std::optional<AppConfig> parse_app_config(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  AppConfig c;
  // Pairs each key with the address of its field in c, so one loop checks and fills them. The
  // first missing or non-string key ends it, and no half-filled record gets out.
  const std::pair<const char*, std::string*> fields[] = {
      {"env", &c.env},
      {"torvex_url", &c.torvex_url},
      {"bralen_url", &c.bralen_url},
      {"bralen_api_url", &c.bralen_api_url},
      {"bralen_app_id", &c.bralen_app_id},
      {"bralen_app_slug", &c.bralen_app_slug},
      {"bralen_api_key", &c.bralen_api_key},
  };
  for (auto [key, out] : fields) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return c;
}

AppConfig production_record() {
  // "/api" is appended to this value below, so a trailing slash in the build setting would be
  // doubled.
  const std::string bralen(build::bralen_url);
  return {
      .env = "production",
      .torvex_url = std::string(build::site_url),
      .bralen_url = bralen,
      .bralen_api_url = bralen + "/api",
      .bralen_app_id = "",
      .bralen_app_slug = "torvex",
      .bralen_api_key = "",
  };
}

AppConfig local_record() {
  AppConfig c = production_record();
  c.env = "local";
  c.torvex_url = "http://localhost/torvex";
  return c;
}

}  // namespace torvex::settings
