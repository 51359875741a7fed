/*
 * Registers the host commands with the bridge and prepares the settings they use at start-up. The
 * configuration commands open the store on each call and answer with a record as JSON, while the
 * tray and opener commands go through Hooks. The registered handlers hold references to the stores
 * and hooks, so both must outlive any call made through the registry.
 */
#include "lib/host/commands.hpp"

#include "lib/settings/app_config.hpp"

namespace torvex::host {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;

const std::string kConfigFile(config_file_name);
const std::string kCurrentKey(current_config_key);
const std::string kLegacyKey(legacy_config_key);

void switch_environment(settings::StoreRegistry& stores, const Call& call, const Reply& reply) {
  const auto& env = call.args.at("env").get_ref<const std::string&>();
  // Any text other than exactly "production" selects the local record; none is refused.
  const auto record = env == "production" ? settings::production_record() : settings::local_record();
  auto store = stores.open(kConfigFile);
  if (!store) return reply(fail(store.error()));
  (*store)->set(kCurrentKey, settings::to_json(record));
  // The record is sent back only after save reports success; a failed save answers with its error
  // instead.
  if (auto saved = (*store)->save(); !saved) return reply(fail(saved.error()));
  reply(settings::to_json(record));
}

void get_config(settings::StoreRegistry& stores, const Reply& reply) {
  auto store = stores.open(kConfigFile);
  if (!store) return reply(fail(store.error()));
  auto value = (*store)->get(kCurrentKey);
  // A stored value is used only if its key was not duplicated and it parses. Otherwise the local
  // record is returned, without being written to the store.
  if (value && !(*store)->had_duplicate_keys(kCurrentKey)) {
    if (auto record = settings::parse_app_config(*value)) return reply(settings::to_json(*record));
  }
  reply(settings::to_json(settings::local_record()));
}

}  // namespace

void register_host_commands(bridge::Registry& registry, settings::StoreRegistry& stores, Hooks& hooks) {
  registry.add_command({"switch_environment", {{"env", ArgType::Text}}, [&stores](const Call& call, Reply reply) {
                          switch_environment(stores, call, reply);
                        }});
  registry.add_command({"get_config", {}, [&stores](const Call&, Reply reply) { get_config(stores, reply); }});
  registry.add_command(
      {"update_tray_status", {{"buildingCount", ArgType::U32}}, [&hooks](const Call& call, Reply reply) {
         // Validated as 0..4294967295 by the bridge; JSON may carry it as 5.0.
         const auto count = static_cast<std::uint32_t>(call.args.at("buildingCount").get<double>());
         // Without a tray the count is dropped and the call still succeeds, unlike open_external,
         // which fails when it has no opener.
         if (hooks.tray) hooks.tray->set_building_count(count);
         reply(Json(nullptr));
       }});
  registry.add_command({"open_external", {{"url", ArgType::Text}}, [&hooks](const Call& call, Reply reply) {
                          if (!hooks.opener) return reply(fail("no system opener is available"));
                          // `reply` is captured by value, so it stays usable if the opener reports
                          // back after this handler has returned.
                          hooks.opener->open(call.args.at("url").get<std::string>(), [reply](Result<void> done) {
                            if (done) {
                              reply(Json(nullptr));
                            } else {
                              reply(fail(done.error()));
                            }
                          });
                        }});
}

Result<void> run_settings_setup(settings::StoreRegistry& stores) {
  auto store = stores.open(kConfigFile);
  if (!store) return fail(store.error());
  // Only presence is tested: a record that does not parse is left in place, and get_config falls
  // back when reading it.
  if (!(*store)->has(kCurrentKey)) {
    (*store)->set(kCurrentKey, settings::to_json(settings::local_record()));
    (void)(*store)->save();  // a failure to save is ignored; the deferred save tries again
  }
  // The legacy value is removed unread; nothing from it is carried into the current record.
  if ((*store)->has(kLegacyKey)) {
    (*store)->remove(kLegacyKey);
    (void)(*store)->save();
  }
  return {};
}

}  // namespace torvex::host
