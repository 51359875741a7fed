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

// Runs the application; returns the process exit status. The command line is read by
// lib/host/command_line.hpp: --version and --help are answered here, --quick-deploy goes to the
// running instance (or this one) through GApplication's command line.
int run_app(int argc, char** argv, Flavour flavour);

}  // namespace torvex::platform
