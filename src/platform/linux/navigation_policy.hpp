#pragma once
// Keeps the main web view on the embedded UI (rules in src/lib/web/navigation.hpp):
//   - top-level navigations stay on torvex://localhost/; a web link the user clicks or drops goes
//     to the system opener and the view stays; everything else is refused without a navigation;
//   - new windows (target=_blank, window.open) are never created; a user's web link among them
//     goes to the opener;
//   - a failed load of anything but the UI shows no error page in the view;
//   - window.close() from the page does not close the window (the app keeps running; the tray's
//     Quit and the process service end it).
// Each refusal writes one line to stderr naming the refused URL.

#include <webkit2/webkit2.h>

#include "platform/linux/host_app.hpp"

namespace torvex::platform {

// Connects the policy to `view` for its whole life. `app` must outlive the view. `automation`:
// the test build, where the end of a WebDriver session (which WebKit reports like the page's
// window.close()) still closes the window and ends the app.
void install_navigation_policy(HostApp& app, WebKitWebView* view, bool automation);

}  // namespace torvex::platform
