#pragma once
// Effects of host commands that live in the presence part of the host (tray icon, system
// opener). The commands themselves — names, argument checks, replies — are registered by
// register_host_commands (commands.hpp); what they do beyond that goes through these hooks,
// which the presence setup (src/platform/linux/services.hpp, setup_presence) installs.
//
// Until something is installed:
//   - `update_tray_status` does nothing beyond its argument check (a missing tray icon is
//     ignored by design);
//   - `open_external` answers with the error "no system opener is available".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/util/result.hpp"

namespace torvex::host {

class TrayStatusSink {
 public:
  virtual ~TrayStatusSink() = default;
  // Called on the main thread with the validated count. Must not fail visibly.
  virtual void set_building_count(std::uint32_t count) = 0;
};

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // Opens `url` unchanged with the system opener; calls `done` once, on the main thread, when
  // the opener has ended (ok) or failed (its error text).
  virtual void open(std::string url, std::function<void(Result<void>)> done) = 0;
};

struct Hooks {
  std::shared_ptr<TrayStatusSink> tray;
  std::shared_ptr<ExternalOpener> opener;
};

}  // namespace torvex::host
