#!/usr/bin/env bash
# How long the phone's answers take to reach their hooks through the cloud's web services when
# the service throttles: the project's stand-in of the service (tests/tools/fake-cloud-service.py,
# strict about field types) answers THROTTLED to every third request of the private database,
# asking for a wait; 120 held `velmo claude` hooks wait on the real velmod, velmo-bridge mirrors
# their requests, and velmo-phone-sim answers all of them, waiting out the service's waits as
# the bridge does. Timed from the phone's last answer to the last hook's exit. Target: all 120
# applied within 60 s of the last answer.
#
# Needs a build with a cloud container (scripts/dev configures one).
#
#   bench/cloud-throttled.sh [build folder] [requests] [every] [retry after]   (defaults: build, 120, 3, 1)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
requests=${2:-120}
every=${3:-3}
retry_after=${4:-1}
velmo=$build/cli/velmo
velmod=$build/hub/velmod
bridge=$build/bridge/velmo-bridge
sim=$build/tests/tools/velmo-phone-sim
source bench/programs.sh
require_built "$velmo" "$velmod" "$bridge" "$sim" "$build/libexec/velmo-dassik/velmo-cloud"

start_work
now() { date +%s.%N; }

cert=tests/Support/data/localhost-cert.pem
python3 tests/tools/fake-cloud-service.py --cert "$cert" --key tests/Support/data/localhost-key.pem \
  --declared-schema --throttle-every "$every" --retry-after "$retry_after" >"$work/fake.out" 2>"$work/fake.err" &
pids+=($!)
for _ in $(seq 200); do grep -q '^port ' "$work/fake.out" 2>/dev/null && break; sleep 0.05; done
fake=https://localhost:$(sed -n 's/^port //p' "$work/fake.out")

start_hub_in_work "$velmod"
curl -sf "http://127.0.0.1:$VELMO_PORT/health" >/dev/null || { echo "velmod did not start" >&2; cat "$work/velmod.log" >&2; exit 1; }
export VELMO_CLOUD_DB= VELMO_CLOUD_URL=$fake VELMO_CLOUD_API_TOKEN=fake-api-token VELMO_CLOUD_CA=$cert
VELMO_NO_OPEN=1 "$velmo" pair --name Bench >/dev/null
printf '{"awayAfterSeconds":120,"relayWhen":"always"}' >"$VELMO_HOME/relay.json"
curl -sf --cacert "$cert" -X POST "$fake/_fake/tokens" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])' |
  "$velmo" cloud sign-in --paste >/dev/null

"$bridge" 2>"$work/bridge.err" &
pids+=($!)
for _ in $(seq 200); do grep -q "hub connected" "$VELMO_HOME/bridge.log" 2>/dev/null && break; sleep 0.05; done
grep -q "cloud database: web services" "$VELMO_HOME/bridge.log" || { echo "the bridge is not on the web services" >&2; cat "$VELMO_HOME/bridge.log" >&2; exit 1; }

cat >"$work/permission.json" <<'EOF'
{"hook_event_name":"PermissionRequest","session_id":"bench","transcript_path":"/tmp/bench.jsonl","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"rm -rf build"}}
EOF
hooks=()
for n in $(seq "$requests"); do
  "$velmo" hook claude --wait 600 <"$work/permission.json" >"$work/hook.$n" &
  hooks+=($!)
  pids+=($!)
done

# Every request in the zone, as the phone sees it; then every answer, in one run of the phone.
mac=$(cut -c1-8 "$VELMO_HOME/mac-id")
published=0
for _ in $(seq 600); do
  published=$("$sim" zone | grep -c "^req\.$mac\." || true)
  [ "$published" -ge "$requests" ] && break
  sleep 0.5
done
[ "$published" -ge "$requests" ] || { echo "only $published of $requests requests reached the zone" >&2; exit 1; }
"$sim" zone | sed -n "s/^req\.$mac\.\([a-z0-9]*\) .*/answer \1 allow/p" >"$work/answers"
begun=$(now)
"$sim" lines <"$work/answers" >/dev/null
answered=$(now)
early() { curl -sf --cacert "$cert" "$fake/_fake/stats" | python3 -c 'import json, sys; print(json.load(sys.stdin)["early"])'; }
early_before=$(early)
for hook in "${hooks[@]}"; do wait "$hook" || true; done
ended=$(now)

allowed=$(grep -l '"behavior":"allow"' "$work"/hook.* | wc -l)
stats=$(curl -sf --cacert "$cert" "$fake/_fake/stats")
throttled=$(grep -c "CKErrorDomain 23" "$VELMO_HOME/bridge.log" || true)
echo "requests:          $requests; the service answers THROTTLED to one in $every, asking for a ${retry_after}-s wait"
echo "phone's answers:   $(awk -v b="$begun" -v e="$answered" 'BEGIN {printf "%.1f", e - b}') s to write"
echo "applied:           $allowed of $requests"
echo "after the last answer: $(awk -v b="$answered" -v e="$ended" 'BEGIN {printf "%.1f", e - b}') s (target at most 60 s)"
echo "bridge log:        $throttled lines with CKErrorDomain 23, $(wc -l <"$VELMO_HOME/bridge.log") lines in all"
echo "service:           $(python3 -c 'import json, sys; s = json.load(sys.stdin); print(len(s["requests"]), "requests,", len(s["throttled"]), "THROTTLED")' <<<"$stats")"
echo "inside a wait:     $(( $(early) - early_before )) requests after the last answer (before it, the phone's polls, each a program of its own, sent $early_before)"
