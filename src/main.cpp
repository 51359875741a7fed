#include "platform/linux/app.hpp"

int main(int argc, char** argv) {
#ifdef TORVEX_AUTOMATION
  constexpr torvex::platform::Flavour flavour{.automation = true};
#else
  constexpr torvex::platform::Flavour flavour{.automation = false};
#endif
  return torvex::platform::run_app(argc, argv, flavour);
}
