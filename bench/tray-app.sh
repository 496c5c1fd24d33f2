#!/usr/bin/env bash
# What velmo-dassik costs while it sits in the tray: with one request waiting, its icon walks the
# wave every 0.42 s; the CPU it takes over a window of that and its resident memory at the end.
# Targets: at most 1% of one core, at most 100 MiB resident. Runs on a virtual display, without
# a tray host (so with the label window), beside a real velmod in a home of its own; Qt Quick
# draws with the renderer the app chooses unless QT_QUICK_BACKEND says otherwise.
#
#   bench/tray-app.sh [build folder] [seconds]      (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
app=$build/VelmoBridge/velmo-dassik
velmo=$build/cli/velmo
velmod=$build/hub/velmod
source bench/programs.sh
require_built "$app" "$velmo" "$velmod"

start_work
start_hub_in_work "$velmod"
start_display
QT_QPA_PLATFORM=xcb "$app" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
sleep 2

printf '%s' '{"hook_event_name":"PermissionRequest","session_id":"b1","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"git push origin main"}}' |
  "$velmo" hook claude >/dev/null &
pids+=($!)
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
rss_kib=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v rss="$rss_kib" 'BEGIN {
  printf "idleCPU=%.2f%% of a core (target 1%%)\n", 100 * t / hz / s
  printf "resident=%.1f MiB (target 100 MiB)\n", rss / 1024
}'
