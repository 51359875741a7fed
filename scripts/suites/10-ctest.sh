#!/usr/bin/env bash
# C++ tests registered with CTest: host core and integration, devserver, fuzzers.
set -uo pipefail
cd "$(dirname "$0")/../.."
out="$1"
# What a hard-killed earlier run left running (process groups in build/test-pids) goes first.
TORVEX_BUILD_DIR="$PWD/build" node e2e/sweep.mjs
# The production-shaped build that the kept-connection test's TLS parts run (build-https/;
# docs/https-lab.md). Should it fail, those parts fail on its missing binary and the rest runs.
bash scripts/build-https.sh || echo "scripts/build-https.sh failed: the TLS kept-connection tests cannot run" >&2
junit=$(mktemp --suffix=.xml)
# Side by side, the long ones first (their COST); the tests that start the app or the devserver
# each run in a network namespace of their own (torvex_add_site_test in CMakeLists.txt).
# TORVEX_CTEST_JOBS sets how many run at once.
ctest --test-dir build --output-on-failure --timeout 600 -j "${TORVEX_CTEST_JOBS:-4}" --output-junit "$junit"
status=$?
python3 - "$junit" "$out" <<'PY'
import sys, xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
    cases = root.iter("testcase")
    passed = failed = 0
    for c in cases:
        st = c.get("status", "run")
        if st == "notrun" or c.find("skipped") is not None:
            continue
        if c.find("failure") is not None or st == "fail":
            failed += 1
        else:
            passed += 1
except Exception:
    passed, failed = 0, 1
open(sys.argv[2], "w").write(f"{passed} {failed}\n")
PY
exit $status
