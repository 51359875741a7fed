// Service 5: the key-value store for the page, over the same stores the host uses (opening
// "config.json" here and in the host commands gives one instance).
#include "platform/linux/services.hpp"

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Operation;
using bridge::Reply;

using StoreBody = std::function<Result<Json>(settings::Store&, const Json& args)>;

// Builds one store operation around `body`: open the store named by the call, then reply with what
// the body returns. If the store cannot be opened the error is the reply and the body does not
// run. `app` is captured by reference, so it must outlive the registered operation.
Operation store_op(HostApp& app, std::string name, std::vector<bridge::ArgSpec> args, StoreBody body) {
  // Every operation takes the store's path first, so "get", declared below with only {key},
  // accepts path and key.
  args.insert(args.begin(), {"path", ArgType::Text, bridge::Required::yes, 255});
  return {std::move(name), std::move(args), [&app, body = std::move(body)](const Call& call, Reply reply) {
            auto store = app.stores().open(call.args["path"].get<std::string>());
            if (!store) return reply(fail(store.error()));
            reply(body(**store, call.args));
          }};
}

}  // namespace

// The bodies below receive a store that store_op has already opened, so they deal only with their
// own arguments and result.
void register_store_service(ServiceContext& ctx) {
  auto& app = ctx.app;
  const bridge::ArgSpec key{"key", ArgType::Text, bridge::Required::yes, 4096};
  // Captured by value in the bodies, because they run after this function has returned.
  const auto key_of = [](const Json& a) { return a["key"].get<std::string>(); };
  // "load" has an empty body because opening the store is all it needs: the page gets null on
  // success, or the open error from store_op.
  ctx.app.registry().add_service(
      {"store",
       {
           store_op(app, "load", {}, [](settings::Store&, const Json&) -> Result<Json> { return Json(nullptr); }),
           store_op(app, "get", {key},
                    [key_of](settings::Store& s, const Json& a) -> Result<Json> {
                      auto v = s.get(key_of(a));
                      // The reply is a pair of value and found flag, so a stored null can be told
                      // from a missing key: the first gives [null, true], the second [null,
                      // false].
                      return Json::array({v ? *v : Json(nullptr), v.has_value()});
                    }),
           store_op(app, "has", {key},
                    [key_of](settings::Store& s, const Json& a) -> Result<Json> { return Json(s.has(key_of(a))); }),
           store_op(app, "set", {key, {"value", ArgType::Any}},
                    [key_of](settings::Store& s, const Json& a) -> Result<Json> {
                      s.set(key_of(a), a["value"]);
                      return Json(nullptr);
                    }),
           store_op(app, "delete", {key},
                    [key_of](settings::Store& s, const Json& a) -> Result<Json> { return Json(s.remove(key_of(a))); }),
           store_op(app, "clear", {},
                    [](settings::Store& s, const Json&) -> Result<Json> {
                      s.clear();
                      return Json(nullptr);
                    }),
           store_op(app, "reset", {},
                    [](settings::Store& s, const Json&) -> Result<Json> {
                      // Does the same as "clear"; no default values are put back here.
                      s.clear();
                      return Json(nullptr);
                    }),
           store_op(app, "keys", {}, [](settings::Store& s, const Json&) -> Result<Json> { return Json(s.keys()); }),
           store_op(app, "values", {},
                    [](settings::Store& s, const Json&) -> Result<Json> {
                      // Values come in the order "entries" uses, as both walk contents(). A store
                      // holding {"a": 1, "b": 2} gives [1, 2].
                      Json out = Json::array();
                      const Json all = s.contents();  // named: items() must not outlive it
                      for (auto& [k, v] : all.items()) out.push_back(v);
                      return out;
                    }),
           store_op(app, "entries", {},
                    [](settings::Store& s, const Json&) -> Result<Json> {
                      // Each entry is a two-element array rather than an object, so {"a": 1, "b":
                      // 2} gives [["a", 1], ["b", 2]].
                      Json out = Json::array();
                      // Kept in a named variable for the same reason as in "values".
                      const Json all = s.contents();
                      for (auto& [k, v] : all.items()) out.push_back(Json::array({k, v}));
                      return out;
                    }),
           store_op(app, "length", {},
                    [](settings::Store& s, const Json&) -> Result<Json> { return Json(s.keys().size()); }),
           store_op(app, "save", {},
                    [](settings::Store& s, const Json&) -> Result<Json> {
                      // A failed save reaches the page as an error reply, not as null.
                      if (auto ok = s.save(); !ok) return fail(ok.error());
                      return Json(nullptr);
                    }),
           store_op(app, "reload", {},
                    [](settings::Store& s, const Json&) -> Result<Json> {
                      s.load();
                      return Json(nullptr);
                    }),
       }});
}

}  // namespace torvex::platform
