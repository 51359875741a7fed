#!/usr/bin/env bash
# Installs what is missing, builds, starts the substitute backend on 127.0.0.1:8787 in the
# background and runs the app against it. The backend stops when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

port=8787
log=build/devserver.log
./build/torvex-devserver --port "$port" > "$log" 2>&1 &
devserver=$!
trap 'kill "$devserver" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  if grep -q "listening" "$log" 2>/dev/null; then break; fi
  if ! kill -0 "$devserver" 2>/dev/null; then cat "$log" >&2; exit 1; fi
  sleep 0.1
done
echo "Substitute backend on http://127.0.0.1:$port (log: $log)"
grep -iE "demo|user|password" "$log" | head -3 || true

./build/torvex
