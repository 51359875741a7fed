#pragma once
// Turns one raw bridge message from the page into a handler call or an error reply.
// The transport (src/platform/linux/bridge_transport.cpp) hands over the message as JSON text;
// this part has no toolkit types so it is unit-tested and fuzzed on its own.

#include <string>
#include <string_view>

#include "lib/bridge/registry.hpp"

namespace torvex::bridge {

// Messages larger than this are refused before parsing.
inline constexpr std::size_t max_message_bytes = 64u << 20;

struct DecodedMessage {
  std::string cmd;
  Json args;  // object
};

// Checks the envelope: a JSON object with a text `cmd` and, when present, an object `args`.
Result<DecodedMessage> decode_message(std::string_view raw);

// Checks the arguments of `op` (as declared) in `args`; the error names the argument.
Result<void> validate_args(std::string_view called_name, const Operation& op, const Json& args);

// An optional argument sent as null counts as not sent: it is removed, so a handler finds either
// a value of the declared type or nothing. (Arguments of type Any keep their null: it is a value.)
void drop_absent_optionals(const Operation& op, Json& args);

// What the page is told when a handler fails in a way it could not foresee (a thrown exception).
std::string internal_error_text(std::string_view called_name);

// Decode, look up, permission check, argument check, then run the handler. Exactly one reply
// is produced in every case; exceptions from a handler become an error reply.
void dispatch(const Registry& registry, std::string_view raw, std::uint64_t generation, Reply reply);

}  // namespace torvex::bridge
