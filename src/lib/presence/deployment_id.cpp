/*
 * Tests an id's length and characters; the explicit ASCII ranges keep the answer independent of
 * the locale, unlike std::isalnum.
 */
#include "lib/presence/deployment_id.hpp"

#include <algorithm>

namespace torvex::presence {

bool is_deployment_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDeploymentIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace torvex::presence
