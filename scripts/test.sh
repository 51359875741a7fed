#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite headless.
# Each suite is a script in scripts/suites/ that runs its tests and writes
# "<passed> <failed>" to the file named by its first argument.
# The last line is the sum over all suites: "N passed, N failed".
#
# Suites named together in SIDE_BY_SIDE run at the same time: most of their time is waiting (apps
# starting, timers, slow replies), and those that start the app or the devserver on the build's
# port do so in network namespaces of their own (scripts/own-network.sh). The first suite of a
# group prints as it goes; the others' output is held and printed whole once the group is done.
# Groups run one after another, then any suite not named here, alone.
#   TORVEX_SUITES=20-vitest,30-e2e bash scripts/test.sh     runs only those suites
set -uo pipefail
cd "$(dirname "$0")/.."

SIDE_BY_SIDE=("10-ctest 20-vitest" "30-e2e 40-soak")

bash scripts/install-deps.sh || { echo "Installing dependencies failed"; echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh || { echo "Build failed"; echo "0 passed, 1 failed"; exit 1; }

# Every process the suites start carries this run's mark, so a later run can end what a
# hard-killed one left behind (e2e/sweep.mjs).
TORVEX_TEST_RUN="$$-$(awk '{ sub(/.*\) /, ""); print $20 }' /proc/$$/stat)"
export TORVEX_TEST_RUN

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

chosen() {
  local only="${TORVEX_SUITES:-}"
  [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]
}

# The groups to run, in order: those above, then each remaining suite on its own.
groups=()
grouped=" "
for group in "${SIDE_BY_SIDE[@]}"; do
  members=""
  for name in $group; do
    grouped+="$name "
    if [ -f "scripts/suites/$name.sh" ] && chosen "$name"; then members+="$name "; fi
  done
  [ -n "$members" ] && groups+=("$members")
done
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  if [[ "$grouped" != *" $name "* ]] && chosen "$name"; then groups+=("$name"); fi
done

# Runs one suite; its exit status and seconds go to $results/<name>.status.
run_suite() {
  local name="$1" start
  start=$(date +%s)
  bash "scripts/suites/$name.sh" "$results/$name.counts"
  echo "$? $(( $(date +%s) - start ))" > "$results/$name.status"
}

order=()
for group in "${groups[@]}"; do
  read -ra members <<< "$group"
  echo
  if [ "${#members[@]}" -gt 1 ]; then
    echo "=== suites ${members[*]}, side by side (${members[*]:1} printed when done) ==="
  fi
  echo "=== suite ${members[0]} ==="
  pids=()
  run_suite "${members[0]}" &
  pids+=($!)
  for name in "${members[@]:1}"; do
    run_suite "$name" > "$results/$name.log" 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
  for name in "${members[@]:1}"; do
    echo
    echo "=== suite $name ==="
    cat "$results/$name.log"
  done
  order+=("${members[@]}")
done

total_passed=0
total_failed=0
summary=()
for name in "${order[@]}"; do
  status=1; seconds=0; passed=0; failed=0
  [ -s "$results/$name.status" ] && read -r status seconds < "$results/$name.status"
  [ -s "$results/$name.counts" ] && read -r passed failed < "$results/$name.counts"
  # A suite that fails without reporting a failure still counts as one.
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '%-14s %5d passed %4d failed %5ds' "$name" "$passed" "$failed" "$seconds")")
done

echo
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
echo "${total_passed} passed, ${total_failed} failed"
[ "$total_failed" -eq 0 ]
