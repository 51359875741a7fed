#pragma once
// The four host commands and the settings step of start-up.

#include "lib/bridge/registry.hpp"
#include "lib/host/hooks.hpp"
#include "lib/settings/store.hpp"

namespace torvex::host {

inline constexpr std::string_view config_file_name = "config.json";
inline constexpr std::string_view current_config_key = "app_config_v2";
inline constexpr std::string_view legacy_config_key = "app_config";

// switch_environment, get_config, update_tray_status, open_external. `hooks` is read at call
// time, so hooks installed after registration take effect.
void register_host_commands(bridge::Registry& registry, settings::StoreRegistry& stores, Hooks& hooks);

// Start-up step 4: open "config.json", store the local development record when none is
// stored, drop the legacy record. Only failing to open the store is an error.
Result<void> run_settings_setup(settings::StoreRegistry& stores);

}  // namespace torvex::host
