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
tap=$(mktemp)
node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" "${files[@]}"
status=$?
passed=$(grep -E '^# pass ' "$tap" | tail -1 | awk '{print $3}')
failed=$(grep -E '^# fail ' "$tap" | tail -1 | awk '{print $3}')
echo "${passed:-0} ${failed:-1}" > "$out"
exit $status
