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

# Sign in and start two pipelines (Python's standard library, so no extra client is needed).
read -r token running_before < <(python3 - "$base" <<'PY'
import json, sys, urllib.request
base = sys.argv[1]
def call(method, path, body=None, token=None):
    req = urllib.request.Request(base + path, method=method, data=None if body is None else json.dumps(body).encode())
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req) as r:
        return json.load(r)
token = call("POST", "/bralen/api/auth/login", {"email": "demo@torvex.dev", "password": "torvex-demo", "app": "torvex"})["accessToken"]
for project, domain in (("1", "101"), ("3", "105")):
    sha = call("GET", "/backend/api/github/commits?project_id=" + project, token=token)["commits"][0]["sha"]
    call("POST", "/backend/api/deployments/deploy-commit",
         {"project_id": project, "domain_id": domain, "branch": "main", "commit_sha": sha}, token=token)
print(token, call("GET", "/__admin/health")["active_pipelines"])
PY
)
active() { python3 -c "import json, urllib.request; print(json.load(urllib.request.urlopen('$base/__admin/health'))['active_pipelines'])"; }

out=$(wrk -t2 -c"$connections" -d"${duration}s" --latency -H "Authorization: Bearer $token" \
  "$base/backend/api/deployments?limit=20")
running_after=$(active)

rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
echo "devserver load: GET /backend/api/deployments?limit=20, ${duration}s, $connections connections, 2 wrk threads, $(nproc) cores"
echo "pipelines running: $running_before at start, $running_after at end (step ${step_ms} ms)"
echo "requests/sec: $rps"
echo "latency p50: $p50  p99: $p99"
[ -z "$errors" ] || echo "errors: $errors"
