// Small helpers shared by the substitute backend: clock, ids, random text, JSON body checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace devserver {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// ISO 8601 in UTC with milliseconds, e.g. 2026-12-15T11:39:13.123Z.
std::string iso_time(TimePoint t);

// Hex text of n bytes from the system's random source.
std::string random_hex(std::size_t bytes);

// Compares two texts without an early exit, so the time taken does not tell how much matched.
bool constant_time_equal(std::string_view a, std::string_view b);

// A 40-digit commit hash derived from a seed text (stable across runs).
std::string fake_sha(std::string_view seed);

// A failed request: HTTP status and the text for the `error` field.
struct HttpError {
  int status;
  std::string message;
};

template <typename T>
using Result = std::expected<T, HttpError>;

inline std::unexpected<HttpError> fail(int status, std::string message) {
  return std::unexpected(HttpError{status, std::move(message)});
}

// Parses a request body that must be a JSON object. An empty body counts as {} when allowed.
Result<json> parse_object(const std::string& body, bool empty_allowed);

// Reads a required text field; wrong type or absence is a 400 that names the field.
Result<std::string> require_text(const json& obj, const char* field, bool non_empty = true);

// Reads an optional text field (absent or null gives the fallback).
Result<std::string> optional_text(const json& obj, const char* field, std::string fallback = {});

// Reads an optional boolean field.
Result<bool> optional_bool(const json& obj, const char* field, bool fallback);

// Parses a whole decimal integer within [lo, hi].
std::expected<long long, std::string> parse_int(std::string_view text, long long lo, long long hi);

std::string to_lower(std::string_view s);

}  // namespace devserver
