#!/usr/bin/env bash
# Times `velmo hook` as a whole process, the way an agent runs it on every tool call: once with
# the real hub up and an event that it ignores, once with no hub at all. Codex and Cursor run
# `velmo listen` at every turn's end, so it is timed the same two ways, with nothing queued for
# the session. `/bin/true` and `node -e 0` are timed in the same run for scale: the least any
# program costs to start, and what a hook written for Node.js costs before it does anything. The
# targets: `velmo hook` with the hub up at most 2 x the median of `/bin/true`, and every case at
# most 0.05 x that of `node -e 0`.
#
#   bench/velmo-hook.sh [build folder] [runs]      (defaults: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-1000}
velmo=$build/cli/velmo
velmod=$build/hub/velmod
source bench/programs.sh
require_built "$velmo" "$velmod"
command -v hyperfine >/dev/null || { echo "hyperfine is missing: scripts/install-deps.sh installs it" >&2; exit 1; }

work=$(mktemp -d)
hub=
cleanup() {
  if [ -n "$hub" ]; then kill "$hub" 2>/dev/null || true; wait "$hub" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -m 700 "$work/up" "$work/down"
# Messaging on, so that the hub looks for kept messages.
printf '%s' '{"allowed":{"codex":true}}' >"$work/up/messaging.json"
# A port taken between the probe and the bind only costs another try.
for _ in 1 2 3 4 5; do
  up_port=$(free_port)
  VELMO_HOME=$work/up "$velmod" --port "$up_port" 2>"$work/velmod.log" &
  hub=$!
  for _ in $(seq 200); do
    kill -0 "$hub" 2>/dev/null || break
    curl -sf "http://127.0.0.1:$up_port/health" >/dev/null && break
    sleep 0.05
  done
  curl -sf "http://127.0.0.1:$up_port/health" >/dev/null && break
  kill "$hub" 2>/dev/null || true
  wait "$hub" 2>/dev/null || true
  hub=
done
[ -n "$hub" ] || { echo "velmod did not start:" >&2; cat "$work/velmod.log" >&2; exit 1; }
down_port=$(free_port)
# Hub down: a token, so velmo gets as far as the health probe and its refused connection.
cp "$work/up/token" "$work/down/token"

# Claude Code sends PreToolUse before every tool; the hub lets it pass untouched.
printf '%s' '{"hook_event_name":"PreToolUse","session_id":"bench","transcript_path":"/tmp/bench.jsonl","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"ls -la"}}' >"$work/hook.json"
reply=$(VELMO_HOME=$work/up VELMO_PORT=$up_port "$velmo" hook claude <"$work/hook.json")
[ -z "$reply" ] || { echo "unexpected reply to the ignored event: $reply" >&2; exit 1; }

# Codex's turn ends with nothing queued for its session: the hub answers 204.
printf '%s' '{"hook_event_name":"Stop","session_id":"bench","cwd":"/tmp","last_assistant_message":"Done."}' >"$work/stop.json"
reply=$(VELMO_HOME=$work/up VELMO_PORT=$up_port "$velmo" listen codex <"$work/stop.json")
[ -z "$reply" ] || { echo "unexpected reply with nothing queued: $reply" >&2; exit 1; }

commands=(
  -n "hub up (ignored event)" "VELMO_HOME=$work/up VELMO_PORT=$up_port $velmo hook claude <$work/hook.json"
  -n "hub down" "VELMO_HOME=$work/down VELMO_PORT=$down_port $velmo hook claude <$work/hook.json"
  -n "listen: hub up (none kept)" "VELMO_HOME=$work/up VELMO_PORT=$up_port $velmo listen codex <$work/stop.json"
  -n "listen: hub down" "VELMO_HOME=$work/down VELMO_PORT=$down_port $velmo listen codex <$work/stop.json"
)
node_runs=$((runs / 10 > 20 ? runs / 10 : 20))
hyperfine --style basic --warmup 50 --runs "$runs" --export-csv "$work/velmo.csv" "${commands[@]}" >&2
hyperfine --style basic --warmup 50 --runs "$runs" --export-csv "$work/true.csv" -n "/bin/true" "/bin/true" >&2
if command -v node >/dev/null; then
  hyperfine --style basic --warmup 5 --runs "$node_runs" --export-csv "$work/node.csv" -n "node -e 0" "node -e 0" >&2
else
  echo "node is not installed: no comparison (scripts/install-deps.sh installs it)" >&2
fi

# Medians from hyperfine's CSV: command,mean,stddev,median,...
node=
[ -s "$work/node.csv" ] && node=$(awk -F, 'NR == 2 { print $4 }' "$work/node.csv")
true=$(awk -F, 'NR == 2 { print $4 }' "$work/true.csv")
echo
[ -n "$node" ] && awk -v n="$node" 'BEGIN { printf "%-26s median %7.2f ms\n", "node -e 0", n * 1000 }'
awk -v t="$true" 'BEGIN { printf "%-26s median %7.2f ms\n", "/bin/true", t * 1000 }'
awk -F, -v n="$node" -v t="$true" 'NR > 1 {
  line = sprintf("%-26s median %7.2f ms   %5.2f x /bin/true", $1, $4 * 1000, $4 / t)
  if ($1 == "hub up (ignored event)") line = line sprintf(" (%s the 2 x target)", $4 / t <= 2 ? "within" : "ABOVE")
  if (n != "") line = line sprintf("   %.3f x node (%s the 0.05 target)", $4 / n, $4 / n <= 0.05 ? "within" : "ABOVE")
  print line
}' "$work/velmo.csv"
