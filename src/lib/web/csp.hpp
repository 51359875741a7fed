#pragma once
// The Content-Security-Policy sent with every HTML document of the embedded UI.

#include <string>

#include "lib/web/site.hpp"

namespace torvex::web {

std::string content_security_policy(const Sites& sites);

}  // namespace torvex::web
