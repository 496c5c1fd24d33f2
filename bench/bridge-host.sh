#!/usr/bin/env bash
# What velmo-bridge costs beside a running velmod: its CPU time and resident size over a quiet
# phase, then over a phase with one test request a second (each made, mirrored and answered
# through the hub's routes). Targets: at most 0.5% of a core quiet and 5% busy; RSS growth over
# both phases at most 2 MiB.
#
#   bench/bridge-host.sh [build folder] [seconds per phase]      (defaults: build, 120)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-120}
velmo=$build/cli/velmo
velmod=$build/hub/velmod
bridge=$build/bridge/velmo-bridge
source bench/programs.sh
require_built "$velmo" "$velmod" "$bridge"

work=$(mktemp -d)
hub=
host=
cleanup() {
  for pid in $host $hub; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -m 700 "$work/home"
export VELMO_HOME=$work/home
port=$(free_port)
export VELMO_PORT=$port
# The bridge's cloud database, away from the user's own.
export VELMO_CLOUD_DB=$work/cloud.sqlite
VELMO_NO_OPEN=1 "$velmo" pair --name Bench >"$work/pair.txt"
key=$(sed -n 's/.*(id \([0-9a-f]\{16\}\)).*/\1/p' "$work/pair.txt" | head -1)
[ -n "$key" ] || { echo "velmo pair gave no key id" >&2; cat "$work/pair.txt" >&2; exit 1; }
"$velmod" --port "$port" 2>"$work/velmod.log" &
hub=$!
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.05; done
curl -sf "http://127.0.0.1:$port/health" >/dev/null || { echo "velmod did not start" >&2; cat "$work/velmod.log" >&2; exit 1; }
token=$(cat "$VELMO_HOME/token")

"$bridge" 2>"$work/bridge.err" &
host=$!
for _ in $(seq 200); do grep -q "hub connected" "$VELMO_HOME/bridge.log" 2>/dev/null && break; sleep 0.05; done
grep -q "hub connected" "$VELMO_HOME/bridge.log" || { echo "the bridge did not connect" >&2; cat "$VELMO_HOME/bridge.log" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$host/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$host/status"; }
share() { awk -v t="$1" -v hz="$ticks" -v s="$2" 'BEGIN {printf "%.3f", 100 * t / hz / s}'; }

rss_start=$(rss_kib)
start=$(cpu_ticks)
sleep "$seconds"
idle=$(( $(cpu_ticks) - start ))

start=$(cpu_ticks)
begun=$(date +%s.%N)
for _ in $(seq "$seconds"); do
  id=$(curl -sf -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    -d "{\"keyID\":\"$key\"}" "http://127.0.0.1:$port/v1/test" | sed -n 's/.*"id":"\([a-z0-9]*\)".*/\1/p')
  sleep 0.5
  [ -n "$id" ] && curl -sf -o /dev/null -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    -d '{"decision":"ack"}' "http://127.0.0.1:$port/v1/requests/$id/answer" || true
  sleep 0.5
done
elapsed=$(awk -v b="$begun" -v e="$(date +%s.%N)" 'BEGIN {print e - b}')
busy=$(( $(cpu_ticks) - start ))
rss_end=$(rss_kib)

echo "quiet: $(share "$idle" "$seconds")% of a core over ${seconds} s (target at most 0.5%)"
echo "busy:  $(share "$busy" "$elapsed")% of a core over ${elapsed%.*} s (target at most 5%)"
echo "RSS:   ${rss_start} KiB -> ${rss_end} KiB, growth $(( rss_end - rss_start )) KiB (target at most 2048 KiB)"
