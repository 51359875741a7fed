// libFuzzer target: bridge message decoding, lookup, permission check and argument checks, over
// a registry shaped like the app's (host commands plus operations with every argument type).
// Every message must produce exactly one reply and never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/bridge/dispatch.hpp"
#include "lib/host/commands.hpp"

using namespace torvex;
using bridge::ArgType;
using bridge::Json;

namespace {

struct Fixture {
  settings::StoreRegistry stores{[]() -> Result<std::filesystem::path> { return fail("no data directory"); }, nullptr};
  host::Hooks hooks;
  bridge::Registry registry;

  Fixture() {
    host::register_host_commands(registry, stores, hooks);
    auto echo = [](const bridge::Call& c, bridge::Reply r) { r(c.args); };
    registry.add_service({"http",
                          {{"fetch",
                            {{"method", ArgType::Text, bridge::Required::yes, 64},
                             {"url", ArgType::Text},
                             {"headers", ArgType::Array, bridge::Required::no},
                             {"body", ArgType::Text, bridge::Required::no}},
                            echo},
                           {"fetch_send", {{"rid", ArgType::U32}}, echo}}});
    registry.add_service({"window",
                          {{"hide", {}, echo},
                           {"set_position", {{"x", ArgType::Integer}, {"y", ArgType::Integer}}, echo},
                           {"theme", {{"label", ArgType::Text, bridge::Required::no}}, echo}}});
    registry.add_service({"store",
                          {{"set", {{"path", ArgType::Text}, {"key", ArgType::Text}, {"value", ArgType::Any}}, echo},
                           {"opts", {{"flag", ArgType::Bool}, {"n", ArgType::Number}, {"o", ArgType::Object}}, echo}}});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  int replies = 0;
  bridge::dispatch(fixture.registry, raw, 1, [&](Result<Json> r) {
    ++replies;
    if (!r && r.error().empty()) std::abort();  // every refusal says why
  });
  if (replies != 1) std::abort();

  // The argument checks alone, on whatever object the input decodes to.
  if (auto decoded = bridge::decode_message(raw)) {
    for (const char* name : {"update_tray_status", "switch_environment", "plugin:http|fetch", "plugin:store|opts"}) {
      const auto entry = fixture.registry.find(name);
      if (bridge::validate_args(name, *entry.operation, decoded->args) &&
          std::string_view(name) == "update_tray_status") {
        const auto& v = decoded->args.at("buildingCount");
        const double d = v.get<double>();
        if (!(d >= 0 && d <= 4294967295.0)) std::abort();
      }
    }
  }
  return 0;
}
