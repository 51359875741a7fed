#pragma once
// The two site URLs of this build (TORVEX_SITE_URL, TORVEX_BRALEN_URL), defined in the generated
// build_sites.cpp only: a build with other URLs recompiles that one file, not its readers.
#include <string_view>

namespace torvex::build {
extern const std::string_view site_url;
extern const std::string_view bralen_url;
}  // namespace torvex::build
