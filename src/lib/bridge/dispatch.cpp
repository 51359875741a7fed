/*
 * Takes one raw page message through a series of gates and ends in a handler call or an error
 * reply. decode_message yields the name and an arguments object, the registry finds the operation,
 * is_permitted screens service operations but not host commands, and validate_args runs before
 * drop_absent_optionals removes nulls. The first gate that fails replies and stops, and later
 * steps rely on what earlier ones proved. Nothing is remembered between messages; a flag made for
 * each call lets only the first reply through.
 */
#include "lib/bridge/dispatch.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "lib/bridge/permissions.hpp"

namespace torvex::bridge {
namespace {

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::U32: return "an unsigned 32-bit integer";
    case ArgType::Integer: return "an integer";
    case ArgType::Number: return "a number";
    case ArgType::Bool: return "true or false";
    case ArgType::Object: return "an object";
    case ArgType::Array: return "an array";
    case ArgType::Any: return "a value";
  }
  return "a value";
}

// The parser stores 5 as unsigned, -5 as signed and 5.0 as float, so each form has its own test.
// 5, 5.0 and 4294967295 pass; -5, 5.5 and 4294967296 do not. The value is not converted, so a
// handler may still find a float.
bool is_u32(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 0xFFFFFFFFull;
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 && n <= 0xFFFFFFFFll;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && d <= 4294967295.0 && std::floor(d) == d;
  }
  return false;
}

bool has_type(const Json& v, const ArgSpec& spec) {
  switch (spec.type) {
    // The limit counts UTF-8 bytes, not characters: "é" takes two.
    case ArgType::Text: return v.is_string() && v.get_ref<const std::string&>().size() <= spec.max_bytes;
    case ArgType::U32: return is_u32(v);
    // True for signed and unsigned storage alike, so values up to 18446744073709551615 pass, while
    // 5.0, which U32 accepts, does not.
    case ArgType::Integer: return v.is_number_integer();
    case ArgType::Number: return v.is_number();
    case ArgType::Bool: return v.is_boolean();
    case ArgType::Object: return v.is_object();
    case ArgType::Array: return v.is_array();
    case ArgType::Any: return true;
  }
  return false;
}

}  // namespace

void drop_absent_optionals(const Operation& op, Json& args) {
  for (const auto& spec : op.args) {
    if (spec.required == Required::no && spec.type != ArgType::Any) {
      // The loop walks the declarations, not the object, so erasing here does not disturb it.
      if (auto it = args.find(spec.name); it != args.end() && it->is_null()) args.erase(it);
    }
  }
}

std::string internal_error_text(std::string_view called_name) {
  return "The host could not carry out `" + std::string(called_name) +
         "` because of an internal error. Try again; if it keeps failing, restart Torvex.";
}

Result<DecodedMessage> decode_message(std::string_view raw) {
  if (raw.size() > max_message_bytes) return fail("invalid bridge message: larger than the limit");
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  Json msg = Json::parse(raw.begin(), raw.end(), nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) return fail("invalid bridge message: not JSON");
  if (!msg.is_object()) return fail("invalid bridge message: expected an object");
  auto cmd = msg.find("cmd");
  // The order matters: get_ref on a value that is not a string would throw, so the type is tested
  // first.
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return fail("invalid bridge message: `cmd` must be a non-empty text");
  }
  if (cmd->get_ref<const std::string&>().size() > 256) return fail("invalid bridge message: `cmd` is too long");
  DecodedMessage out;
  out.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  if (args == msg.end() || args->is_null()) {
    out.args = Json::object();
  } else if (args->is_object()) {
    out.args = std::move(*args);
  } else {
    return fail("invalid arguments for `" + out.cmd + "`: expected an object of named arguments");
  }
  return out;
}

Result<void> validate_args(std::string_view called_name, const Operation& op, const Json& args) {
  for (const auto& spec : op.args) {
    auto it = args.find(spec.name);
    // Null counts as missing unless the type is Any. A null for an optional Text argument is
    // skipped; for a required one it gives the "missing" error.
    if (it == args.end() || (it->is_null() && spec.type != ArgType::Any)) {
      if (spec.required == Required::no) continue;
      return fail("missing required argument `" + spec.name + "` for `" + std::string(called_name) + "`");
    }
    if (!has_type(*it, spec)) {
      // has_type refuses Text for two reasons, wrong type or too many bytes; a value that is a
      // string can only have failed on length.
      if (spec.type == ArgType::Text && it->is_string()) {
        return fail("invalid argument `" + spec.name + "` for `" + std::string(called_name) + "`: text longer than " +
                    std::to_string(spec.max_bytes) + " bytes");
      }
      return fail("invalid argument `" + spec.name + "` for `" + std::string(called_name) + "`: expected " +
                  std::string(expected_text(spec.type)));
    }
  }
  return {};
}

void dispatch(const Registry& registry, std::string_view raw, std::uint64_t generation, Reply reply) {
  auto decoded = decode_message(raw);
  if (!decoded) return reply(fail(decoded.error()));

  const auto entry = registry.find(decoded->cmd);
  if (!entry.operation) {
    const bool is_op = decoded->cmd.starts_with("plugin:");
    return reply(fail(std::string(is_op ? "unknown operation: " : "unknown command: ") + decoded->cmd));
  }
  // Checked after the lookup, so an undeclared operation is reported as unknown rather than as not
  // allowed.
  if (!entry.is_command && !is_permitted(decoded->cmd)) {
    return reply(fail("operation not allowed: " + decoded->cmd));
  }
  if (auto ok = validate_args(decoded->cmd, *entry.operation, decoded->args); !ok) {
    return reply(fail(ok.error()));
  }
  drop_absent_optionals(*entry.operation, decoded->args);
  // Moved only now because the error replies above still read the name. `entry.operation` points
  // into the registry and is unaffected.
  Call call{std::move(decoded->cmd), std::move(decoded->args), generation};
  // A handler that throws after answering must not answer twice.
  auto answered = std::make_shared<bool>(false);
  // Copies of a std::function copy its captures, so the flag sits behind a shared_ptr: the
  // handler's copy and the one used in the catch blocks see the same value. It is a plain bool,
  // which relies on replies coming from one thread.
  Reply once = [answered, reply = std::move(reply)](Result<Json> result) {
    if (*answered) return;
    *answered = true;
    reply(std::move(result));
  };
  // A throw is a fault of ours; its library text means nothing to the page, so it goes to the
  // log and the page gets a sentence.
  try {
    // `call` is a local passed by reference, so a handler that answers later has to copy what it
    // needs from it.
    entry.operation->handler(call, once);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torvex: `%s` threw: %s\n", call.name.c_str(), e.what());
    once(fail(internal_error_text(call.name)));
  } catch (...) {
    std::fprintf(stderr, "torvex: `%s` threw\n", call.name.c_str());
    once(fail(internal_error_text(call.name)));
  }
}

}  // namespace torvex::bridge
