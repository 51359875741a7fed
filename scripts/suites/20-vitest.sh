#!/usr/bin/env bash
# UI lint (the module import rules, eslint.config.js) and unit and component tests (Vitest, happy-dom).
# A lint failure counts as one failed test.
set -uo pipefail
cd "$(dirname "$0")/../../src-frontend"
out="$1"
npx eslint .
lint=$?
json=$(mktemp --suffix=.json)
npx vitest run --reporter=default --reporter=json --outputFile.json="$json"
status=$?
node -e '
const fs = require("fs");
let p = 0, f = 1;
try { const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8")); p = r.numPassedTests; f = r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1); } catch {}
if (process.argv[3] !== "0") f += 1;
fs.writeFileSync(process.argv[2], `${p} ${f}\n`);
' "$json" "$out" "$lint"
[ "$lint" -eq 0 ] || exit 1
exit $status
