#!/usr/bin/env bash
# End-to-end tests with node's test runner: e2e/browser (Chromium against the built UI and the
# devserver), e2e/host (the real app through WebKitWebDriver under Xvfb) and e2e/tls (the HTTPS
# test authority).
set -uo pipefail
cd "$(dirname "$0")/../../e2e"
out="$1"
# What a hard-killed earlier run left running (process groups in build/test-pids) goes first.
node sweep.mjs
# The production-shaped build the HTTPS tests run (build-https/; docs/https-lab.md). Should it
# fail, those tests fail on its missing binary and the others still run.
bash ../scripts/build-https.sh || echo "scripts/build-https.sh failed: the HTTPS tests cannot run" >&2
mapfile -t files < <(find . -path ./node_modules -prune -o -name '*.test.mjs' -print | sort)
if [ "${#files[@]}" -eq 0 ]; then echo "0 0" > "$out"; exit 0; fi
# Each file runs in a network namespace of its own, a few at a time, the longest first; its output
# is printed whole when it ends (e2e/lanes.mjs). TORVEX_E2E_LANES sets how many run at once.
node lanes.mjs --counts "$out" "${files[@]}"
status=$?
[ -s "$out" ] || echo "0 1" > "$out"
exit $status
