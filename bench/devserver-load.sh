#!/usr/bin/env bash
# Loopback load figure for the substitute backend: requests per second and p99 latency of
# GET /backend/api/deployments?limit=20 (signed in) while two deployment pipelines run.
# Usage: bash bench/devserver-load.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
connections="${2:-16}"
bin=build/torvex-devserver
[ -x "$bin" ] || cmake --build build --target torvex-devserver
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }

log=$(mktemp)
# Steps long enough that both pipelines are still running when the measurement ends.
step_ms=$(( (duration * 1000 + 5000) / 8 ))
"$bin" --port 0 --quiet --no-live-seed --step-ms "$step_ms" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$log"' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(grep -oP 'listening on http://127\.0\.0\.1:\K[0-9]+' "$log" || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$log" >&2; exit 1; }
base="http://127.0.0.1:$port"

json() { python3 -c "import sys, json; print(json.load(sys.stdin)$1)"; }
token=$(curl -sf -X POST "$base/bralen/api/auth/login" -H 'Content-Type: application/json' \
  -d '{"email":"demo@torvex.dev","password":"torvex-demo","app":"torvex"}' | json '["accessToken"]')
auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')
for project in "1 101" "3 105"; do
  set -- $project
  sha=$(curl -sf "${auth[@]}" "$base/backend/api/github/commits?project_id=$1" | json '["commits"][0]["sha"]')
  curl -sf "${auth[@]}" -X POST "$base/backend/api/deployments/deploy-commit" \
    -d "{\"project_id\":\"$1\",\"domain_id\":\"$2\",\"branch\":\"main\",\"commit_sha\":\"$sha\"}" >/dev/null
done
running_before=$(curl -sf "$base/__admin/health" | json '["active_pipelines"]')

out=$(wrk -t2 -c"$connections" -d"${duration}s" --latency -H "Authorization: Bearer $token" \
  "$base/backend/api/deployments?limit=20")
running_after=$(curl -sf "$base/__admin/health" | json '["active_pipelines"]')

rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
echo "devserver load: GET /backend/api/deployments?limit=20, ${duration}s, $connections connections, 2 wrk threads, $(nproc) cores"
echo "pipelines running: $running_before at start, $running_after at end (step ${step_ms} ms)"
echo "requests/sec: $rps"
echo "latency p50: $p50  p99: $p99"
[ -z "$errors" ] || echo "errors: $errors"
