#pragma once
// A host event the page can miss by a moment. The workspace subscribes to "global-quick-deploy"
// a little after the address changed on sign-in; an Alt+D pressed in between reached no
// listener and was lost. Such an event, sent while the page did not listen for it, is kept for
// a few seconds and delivered once, to the first page that starts listening for it. One is kept
// at most: a newer one replaces it.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/bridge/registry.hpp"

namespace torvex::bridge {

class EventHold {
 public:
  using Clock = std::chrono::steady_clock;

  // `events`: the events that are kept; any other is dropped as before.
  EventHold(std::set<std::string, std::less<>> events, Clock::duration keep_for);

  // `event` was sent and the page did not listen for it.
  void keep(std::string_view event, const Json& payload, Clock::time_point now);

  // The page started listening for `event`: the payload kept for it, once, if it is no older
  // than keep_for. Whatever was kept is let go once too old.
  std::optional<Json> take(std::string_view event, Clock::time_point now);

 private:
  struct Kept {
    std::string event;
    Json payload;
    Clock::time_point at;
  };
  std::set<std::string, std::less<>> events_;
  Clock::duration keep_for_;
  std::optional<Kept> kept_;
};

// What the host keeps: the quick-deploy request, for 5 s.
inline constexpr std::chrono::seconds kQuickDeployKeptFor{5};
EventHold quick_deploy_hold();

}  // namespace torvex::bridge
