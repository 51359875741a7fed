/*
 * Holds one event in a single slot: keep fills it, and take empties it on delivery or expiry. No
 * timer runs; callers pass the time, and an old payload stays until a later call.
 */
#include "lib/bridge/event_hold.hpp"

#include <utility>

namespace torvex::bridge {

EventHold::EventHold(std::set<std::string, std::less<>> events, Clock::duration keep_for)
    : events_(std::move(events)), keep_for_(keep_for) {}

void EventHold::keep(std::string_view event, const Json& payload, Clock::time_point now) {
  if (!events_.contains(event)) return;
  kept_ = Kept{std::string(event), payload, now};
}

std::optional<Json> EventHold::take(std::string_view event, Clock::time_point now) {
  if (!kept_) return std::nullopt;
  if (now - kept_->at > keep_for_) {
    kept_.reset();
    return std::nullopt;
  }
  // Asking for another event leaves the slot for its own listener.
  if (kept_->event != event) return std::nullopt;
  auto payload = std::move(kept_->payload);
  kept_.reset();
  return payload;
}

EventHold quick_deploy_hold() { return EventHold({"global-quick-deploy"}, kQuickDeployKeptFor); }

}  // namespace torvex::bridge
