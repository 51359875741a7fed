#pragma once
// What the window shows around and under the page, so it looks like a desktop app rather than a
// browser: no page-navigation menu, no white flash before the first paint, and cookies kept
// between runs like local storage.

#include <webkit2/webkit2.h>

#include <string>

namespace torvex::platform {

// The default (dark) theme's page background, as design/styles/tokens.css sets `--bg`.
inline constexpr const char* kDarkBackground = "#0a0b0c";

// Window and view are filled with kDarkBackground until the page paints its own background.
void paint_dark_background(GtkWindow* window, WebKitWebView* view);

// The view's context menu keeps only editing entries (cut, copy, paste, delete, select all and
// the spelling ones) inside editable fields and shows nothing elsewhere. With `trace` (the
// automation build) each menu request writes one line to stdout, "torvex: context menu: …",
// naming the entries kept, or "none".
void keep_context_menu_to_editing(WebKitWebView* view, bool trace);

// Cookies are stored in SQLite in `data_dir` (created when missing), beside the web data.
void keep_cookies_between_runs(WebKitWebsiteDataManager* manager, const std::string& data_dir);

}  // namespace torvex::platform
