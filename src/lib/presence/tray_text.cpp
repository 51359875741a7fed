/*
 * Turns menu ids, registration errors and deployment counts into the actions and wording of the
 * tray.
 */
#include "lib/presence/tray_text.hpp"

namespace torvex::presence {

// The ids must match those in kTrayMenu exactly, including case; an entry added there without a
// branch here ends up as none.
MenuAction menu_action(std::string_view id) {
  if (id == "open") return MenuAction::open;
  if (id == "deploy") return MenuAction::deploy;
  if (id == "quit") return MenuAction::quit;
  return MenuAction::none;
}

std::string shortcut_warning(std::string_view error) {
  return "Warning: failed to register global shortcut Alt+D: " + std::string(error);
}

std::string tray_tooltip(std::uint32_t building_count) {
  std::string text{"Torvex \u2014 "};
  if (building_count == 0) return text + "all deployments live";
  if (building_count == 1) return text + "1 deployment in progress";
  return text + std::to_string(building_count) + " deployments in progress";
}

}  // namespace torvex::presence
