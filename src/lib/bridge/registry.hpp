#pragma once
// The bridge's table of everything the page may name: the four host commands and the
// operations of the platform services.
//
// How a service adds operations
// -----------------------------
// A service is registered once at start-up, in the fixed service order (see
// src/platform/linux/services.hpp), by calling Registry::add_service with its name and its
// operations:
//
//   registry.add_service({"shell", {
//       {"open", {{"path", ArgType::Text}, {"with", ArgType::Text, Required::no}},
//        [](const Call& call, Reply reply) { ...; reply(Json(nullptr)); }},
//   }});
//
// The page calls it as "plugin:shell|open" with a JSON object of named arguments. Before a
// handler runs, the bridge has already:
//   1. decoded the message (an object with text `cmd` and, optionally, an object `args`),
//   2. refused names that no service declared ("unknown operation: …"),
//   3. refused operations outside the permission set in src/lib/bridge/permissions.cpp
//      ("operation not allowed: …"); declaring an operation does not permit it,
//   4. checked every declared argument's presence and type (ArgType below), refusing with an
//      argument error. Undeclared extra arguments are ignored.
// So a handler reads call.args["path"].get<std::string>() without further checks.
//
// A handler answers exactly once through `reply`, now or later (on the main loop), with a JSON
// value (Json(nullptr) for "nothing") or torvex::fail("error text"). Replies for a page that
// has since been reloaded are dropped by the transport; call.generation tells which page asked.
// Handlers run on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/result.hpp"

namespace torvex::bridge {

using Json = nlohmann::json;

enum class ArgType {
  Text,     // JSON string, at most ArgSpec::max_bytes bytes
  U32,      // JSON integer 0..4294967295 (no fraction, no sign, not a string)
  Integer,  // any JSON integer that fits in 64 bits
  Number,   // any JSON number
  Bool,
  Object,
  Array,
  Any,  // any JSON value, null included
};

enum class Required { yes, no };

struct ArgSpec {
  std::string name;
  ArgType type = ArgType::Any;
  Required required = Required::yes;
  std::size_t max_bytes = 1 << 20;  // for Text: longer texts are refused as argument errors
};

struct Call {
  std::string name;              // as called: "get_config" or "plugin:http|fetch"
  Json args;                     // always an object
  std::uint64_t generation = 0;  // page load the call came from
};

using Reply = std::function<void(Result<Json>)>;
using Handler = std::function<void(const Call&, Reply)>;

struct Operation {
  std::string name;  // for services the short name ("open"); the page calls "plugin:<service>|<name>"
  std::vector<ArgSpec> args;
  Handler handler;
};

struct Service {
  std::string name;  // "http", "store", "shell", …
  std::vector<Operation> operations;
};

class Registry {
 public:
  // Host commands are always callable from the main window; the permission set does not apply.
  void add_command(Operation command);
  // Platform services, in registration order. A service name given twice extends the service.
  void add_service(Service service);

  struct Entry {
    const Operation* operation = nullptr;
    bool is_command = false;
  };
  // Looks up "get_config" or "plugin:<service>|<op>".
  Entry find(std::string_view name) const;

  // Registration order of the services (first registration of each name).
  const std::vector<std::string>& service_order() const { return order_; }
  // Every name the page may try, commands first ("plugin:…" for operations).
  std::vector<std::string> all_names() const;

 private:
  std::map<std::string, Operation, std::less<>> commands_;
  std::map<std::string, Operation, std::less<>> operations_;  // keyed by full name
  std::vector<std::string> order_;
};

// Full page-facing name of a service operation.
std::string operation_name(std::string_view service, std::string_view op);

}  // namespace torvex::bridge
