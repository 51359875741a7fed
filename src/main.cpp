#include "platform/linux/app.hpp"

#ifdef TORVEX_PAGE_SCRIPT
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

int main(int argc, char** argv) {
#ifdef TORVEX_AUTOMATION
  const torvex::platform::Flavour flavour{.automation = true};
#elif defined(TORVEX_PAGE_SCRIPT)
  // Test twin of the shipped app: the same in every way, plus the page script in the file that
  // TORVEX_TEST_PAGE_SCRIPT names, for tests that must run a page action in the app as shipped
  // (no WebDriver). Never installed; the shipped app reads no environment.
  torvex::platform::Flavour flavour{.automation = false};
  if (const char* file = std::getenv("TORVEX_TEST_PAGE_SCRIPT")) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    flavour.page_script = text.str();
  }
#else
  const torvex::platform::Flavour flavour{.automation = false};
#endif
  return torvex::platform::run_app(argc, argv, flavour);
}
