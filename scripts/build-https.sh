#!/usr/bin/env bash
# The production-shaped build: the app built for https sites, as a release is, into build-https/:
# build-https/torvex and build-https/torvex-automation with TORVEX_SITE_URL=https://localhost:8443
# and TORVEX_BRALEN_URL=https://localhost:8443/bralen. The HTTPS tests (e2e/host/https.test.mjs)
# and bench/network.mjs run them against the devserver serving TLS with a test authority's
# certificate (e2e/tls/). Run after scripts/build.sh: the site URLs reach one small file of the
# host (src/lib/build_sites.cpp.in) and the UI's bundle, and ccache hands over every other object
# from build/'s compile, so this costs the UI bundle, that file, the embedded UI and two links.
#   bash scripts/build-https.sh [-DNAME=value ...]
set -euo pipefail
cd "$(dirname "$0")/.."
site="https://localhost:8443"
started=$(date +%s)
cmake -S . -B build-https -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DTORVEX_SITE_URL="$site" -DTORVEX_BRALEN_URL="$site/bralen" -DTORVEX_UI_TYPECHECK=OFF "$@" >/dev/null
cmake --build build-https --parallel "$(nproc)" --target torvex torvex-automation
echo "build-https/torvex for $site built in $(( $(date +%s) - started )) s"
