/*
 * Stores host commands and service operations in two maps, and find chooses between them by the
 * "plugin:" prefix alone. The entries it returns point into those maps, so registering a name
 * again changes what an earlier entry points to.
 */
#include "lib/bridge/registry.hpp"

#include <algorithm>

namespace torvex::bridge {

std::string operation_name(std::string_view service, std::string_view op) {
  std::string name = "plugin:";
  name.append(service).append("|").append(op);
  return name;
}

void Registry::add_command(Operation command) {
  // A copy, so that the key does not refer into `command` while that is being moved.
  auto name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void Registry::add_service(Service service) {
  if (std::find(order_.begin(), order_.end(), service.name) == order_.end()) order_.push_back(service.name);
  for (auto& op : service.operations) {
    auto full = operation_name(service.name, op.name);
    // Only the key is the full name; the stored operation keeps its short one.
    operations_.insert_or_assign(std::move(full), std::move(op));
  }
}

Registry::Entry Registry::find(std::string_view name) const {
  if (name.starts_with("plugin:")) {
    if (auto it = operations_.find(name); it != operations_.end()) return {&it->second, false};
    return {};
  }
  if (auto it = commands_.find(name); it != commands_.end()) return {&it->second, true};
  return {};
}

std::vector<std::string> Registry::all_names() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : commands_) names.push_back(name);
  for (const auto& [name, _] : operations_) names.push_back(name);
  return names;
}

}  // namespace torvex::bridge
