#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite headless.
# Each suite is a script in scripts/suites/ that runs its tests and writes
# "<passed> <failed>" to the file named by its first argument.
# The last line is the sum over all suites: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "Installing dependencies failed"; echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh || { echo "Build failed"; echo "0 passed, 1 failed"; exit 1; }

# Every process the suites start carries this run's mark, so a later run can end what a
# hard-killed one left behind (e2e/sweep.mjs).
TORVEX_TEST_RUN="$$-$(awk '{ sub(/.*\) /, ""); print $20 }' /proc/$$/stat)"
export TORVEX_TEST_RUN

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
total_passed=0
total_failed=0
summary=()
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  only="${TORVEX_SUITES:-}"
  if [ -n "$only" ] && ! [[ ",$only," == *",$name,"* ]]; then continue; fi
  echo
  echo "=== suite $name ==="
  start=$(date +%s)
  bash "$suite" "$results/$name.counts"
  status=$?
  passed=0; failed=0
  if [ -s "$results/$name.counts" ]; then
    read -r passed failed < "$results/$name.counts"
  fi
  # A suite that fails without reporting a failure still counts as one.
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '%-14s %5d passed %4d failed %5ds' "$name" "$passed" "$failed" "$(( $(date +%s) - start ))")")
done

echo
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
echo "${total_passed} passed, ${total_failed} failed"
[ "$total_failed" -eq 0 ]
