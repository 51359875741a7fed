#pragma once
// AppConfig, the connection settings record, and the two built-in records.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace torvex::settings {

struct AppConfig {
  std::string env;
  std::string torvex_url;
  std::string bralen_url;
  std::string bralen_api_url;
  std::string bralen_app_id;
  std::string bralen_app_slug;
  std::string bralen_api_key;

  bool operator==(const AppConfig&) const = default;
};

nlohmann::json to_json(const AppConfig& config);
// Every one of the seven keys must be present and text; extra keys are ignored.
std::optional<AppConfig> parse_app_config(const nlohmann::json& value);

AppConfig production_record();  // from the build settings
AppConfig local_record();       // also the default record

}  // namespace torvex::settings
