/*
 * Registers the platform services one after the other and supplies the application icon from the
 * embedded icon table.
 */
#include "platform/linux/services.hpp"

#include <algorithm>

#include "lib/assets/asset_table.hpp"

namespace torvex::platform {

void register_services(ServiceContext& ctx) {
  register_single_instance_service(ctx);
  register_global_shortcut_service(ctx);
  register_autostart_service(ctx);
  register_shell_service(ctx);
  register_store_service(ctx);
  register_notification_service(ctx);
  register_http_service(ctx);
  register_dialog_service(ctx);
  register_process_service(ctx);
  register_os_service(ctx);
}

std::string_view app_icon_png_32() {
  // Decompressed on the first call and kept for the life of the process, so the returned view
  // stays valid. A missing entry and a failed decompression both give an empty view.
  static const std::string icon = [] {
    const auto files = assets::icon_files();
    auto it = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == "/32x32.png"; });
    if (it == files.end()) return std::string();
    auto bytes = assets::decompress(*it);
    return bytes ? std::move(*bytes) : std::string();
  }();
  return icon;
}

}  // namespace torvex::platform
