#!/usr/bin/env bash
# Builds the UI layer into $TORVEX_UI_OUT_DIR (default src-frontend/dist), type-checked first.
# Called by the CMake build; installs the npm packages first when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/../src-frontend"
stamp=node_modules/.torvex-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
# TORVEX_UI_TYPECHECK=OFF: the same sources were type-checked by another build.
if [ "${TORVEX_UI_TYPECHECK:-ON}" != "OFF" ]; then
  npx vue-tsc --noEmit -p tsconfig.json
fi
npx vite build --logLevel warn --outDir "${TORVEX_UI_OUT_DIR:-dist}" --emptyOutDir
