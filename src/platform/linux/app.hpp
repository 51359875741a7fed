#pragma once
// Start-up and the life of the process.

namespace torvex::platform {

struct Flavour {
  // Test build only: WebKit automation allowed (WebKitWebDriver), developer extras on.
  bool automation = false;
};

// Runs the application; returns the process exit status. Reads no command line: argv0 only
// names the program for GLib.
int run_app(const char* argv0, Flavour flavour);

}  // namespace torvex::platform
