#pragma once
// The app's own URI scheme, torvex://localhost/, serving the embedded UI.
#include <webkit2/webkit2.h>

#include <string>

namespace torvex::platform {

inline constexpr const char* app_scheme = "torvex";
inline constexpr const char* app_entry_uri = "torvex://localhost/";

// Registers the scheme on `context` as secure and CORS-enabled (WebKit skips a custom scheme's
// handler on top-level navigation otherwise). HTML responses carry `csp`.
void register_app_scheme(WebKitWebContext* context, std::string csp);

}  // namespace torvex::platform
