#!/usr/bin/env bash
# A short soak of the shipped app: bench/soak.mjs with three minutes of use under the devserver's
# random faults (fixed seed), then its checks without the idle CPU minute. One test: it fails on a
# crash, a page error, a duplicate, missing or unmatched notification or a tray count that is
# wrong once the faults stopped; the figures it prints are never judged.
set -uo pipefail
cd "$(dirname "$0")/../.."
out="$1"
# What a hard-killed earlier run left running goes first.
(cd e2e && node sweep.mjs)
# In a network namespace of its own: the devserver takes the build's port, and the end-to-end
# files run beside this suite (scripts/test.sh).
scripts/own-network.sh node bench/soak.mjs 3 2026 --skip-idle
status=$?
if [ "$status" -eq 0 ]; then echo "1 0" > "$out"; else echo "0 1" > "$out"; fi
exit $status
