#include "platform/linux/app.hpp"

int main(int, char** argv) {
#ifdef TORVEX_AUTOMATION
  constexpr torvex::platform::Flavour flavour{.automation = true};
#else
  constexpr torvex::platform::Flavour flavour{.automation = false};
#endif
  return torvex::platform::run_app(argv[0], flavour);
}
