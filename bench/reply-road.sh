#!/usr/bin/env bash
# How long a phone's answer takes through the cloud zone: a held `velmo hook claude` waits on
# the real velmod, velmo-bridge mirrors its request, and velmo-phone-sim writes the answer;
# each run is timed from the start of the simulator's write to the hook's exit. Targets: a
# median of at most 1.5 s and every run under 2.5 s (the 2-s reply interval plus one pass).
#
# Needs a build with a cloud container (scripts/dev configures one).
#
#   bench/reply-road.sh [build folder] [runs]      (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-20}
velmo=$build/cli/velmo
velmod=$build/hub/velmod
bridge=$build/bridge/velmo-bridge
sim=$build/tests/tools/velmo-phone-sim
source bench/programs.sh
require_built "$velmo" "$velmod" "$bridge" "$sim"

work=$(mktemp -d)
hub=
host=
hook=
cleanup() {
  for pid in $hook $host $hub; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }

mkdir -m 700 "$work/home"
export VELMO_HOME=$work/home
export VELMO_CLOUD_DB=$work/cloud.sqlite
port=$(free_port)
export VELMO_PORT=$port
VELMO_NO_OPEN=1 "$velmo" pair --name Bench >/dev/null
printf '{"awayAfterSeconds":120,"relayWhen":"always"}' >"$VELMO_HOME/relay.json"
"$velmod" --port "$port" 2>"$work/velmod.log" &
hub=$!
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.05; done
curl -sf "http://127.0.0.1:$port/health" >/dev/null || { echo "velmod did not start" >&2; cat "$work/velmod.log" >&2; exit 1; }
token=$(cat "$VELMO_HOME/token")

"$bridge" 2>"$work/bridge.err" &
host=$!
for _ in $(seq 200); do grep -q "hub connected" "$VELMO_HOME/bridge.log" 2>/dev/null && break; sleep 0.05; done
grep -q "hub connected" "$VELMO_HOME/bridge.log" || { echo "the bridge did not connect" >&2; cat "$VELMO_HOME/bridge.log" >&2; exit 1; }

cat >"$work/permission.json" <<'EOF'
{"hook_event_name":"PermissionRequest","session_id":"bench","transcript_path":"/tmp/bench.jsonl","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"rm -rf build"}}
EOF

pending_id() {
  curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/v1/requests?state=pending" |
    sed -n 's/.*"id":"\([a-z0-9]*\)".*/\1/p' | head -1
}

times=()
for run in $(seq "$runs"); do
  "$velmo" hook claude --wait 60 <"$work/permission.json" >"$work/hook.out" &
  hook=$!
  id=
  for _ in $(seq 200); do id=$(pending_id); [ -n "$id" ] && break; sleep 0.02; done
  [ -n "$id" ] || { echo "run $run: the hook's request never reached the hub" >&2; exit 1; }
  # The request's alert record, as the phone would see it before answering.
  for _ in $(seq 200); do "$sim" zone | grep -q "^req\..*\.$id " && break; sleep 0.02; done
  # A phone answers at any moment of the bridge's 2-s reply timer; without this pause every run
  # would answer just after the tick that ended the run before it.
  sleep "$(awk -v r="$RANDOM" 'BEGIN {printf "%.3f", 2 * r / 32768}')"
  begun=$(now)
  "$sim" answer "$id" allow >/dev/null
  wait "$hook"
  ended=$(now)
  hook=
  grep -q '"behavior":"allow"' "$work/hook.out" || { echo "run $run: the hook printed $(cat "$work/hook.out")" >&2; exit 1; }
  times+=("$(awk -v b="$begun" -v e="$ended" 'BEGIN {printf "%.3f", e - b}')")
done

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
slowest=$(echo "$sorted" | tail -1)
echo "runs:    ${times[*]}"
echo "median:  ${median} s (target at most 1.5 s)"
echo "slowest: ${slowest} s (target under 2.5 s)"
