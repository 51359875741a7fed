#pragma once
// Start-up and the life of the process.

#include <string>

namespace torvex::platform {

struct Flavour {
  // Test build only: WebKit automation allowed (WebKitWebDriver), developer extras on.
  bool automation = false;
  // Test build only (torvex-pagescript): one more user script for the app's page, injected after
  // the host's own. Empty in the shipped app.
  std::string page_script;
};

// Runs the application; returns the process exit status. Reads no command line: argv0 only
// names the program for GLib.
int run_app(const char* argv0, Flavour flavour);

}  // namespace torvex::platform
