#pragma once
// The deployment id a notification carries to the window when it is invoked (the host event
// "open-deployment"). Only ids of the shape the backend gives out are taken; a notification with
// any other id is sent plain, without actions.

#include <cstddef>
#include <string_view>

namespace torvex::presence {

inline constexpr std::size_t kMaxDeploymentIdLength = 128;

// 1 to kMaxDeploymentIdLength ASCII letters, digits, '_' and '-'.
bool is_deployment_id(std::string_view id);

}  // namespace torvex::presence
