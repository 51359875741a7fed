#pragma once
// The permission set: the one place that says which platform operations the page may call.
// The table itself is data in permissions.cpp. Host commands are not part of it.

#include <span>
#include <string_view>

namespace torvex::bridge {

// Entries are full operation names ("plugin:window|show") or a whole service
// ("plugin:store|*"). Nothing is denied explicitly; whatever is not listed is refused.
std::span<const std::string_view> permitted_operations();

bool is_permitted(std::string_view operation_name);

}  // namespace torvex::bridge
