#!/usr/bin/env bash
# UI unit and component tests (Vitest, happy-dom).
set -uo pipefail
cd "$(dirname "$0")/../../src-frontend"
out="$1"
json=$(mktemp --suffix=.json)
npx vitest run --reporter=default --reporter=json --outputFile.json="$json"
status=$?
node -e '
const fs = require("fs");
let p = 0, f = 1;
try { const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8")); p = r.numPassedTests; f = r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1); } catch {}
fs.writeFileSync(process.argv[2], `${p} ${f}\n`);
' "$json" "$out"
exit $status
