#!/usr/bin/env bash
# Times the onboarding window's first frame under xvfb-run: from asking for the window to its
# first frame, cold (the first window of a fresh process) and shown again in the same process
# after it closed, over a home folder with nothing paired and no hub. The aims are medians of
# 300 ms cold and 100 ms shown again.
#
#   bench/onboarding-frame.sh [build folder] [runs]      (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-20}
windows=$build/tests/tools/velmo-windows
source bench/programs.sh
require_built "$windows"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/home"

for _ in $(seq "$runs"); do
  HOME=$work/home VELMO_HOME=$work/home/.velmo VELMO_PORT=$(free_port) \
    xvfb-run -a "$windows" --frames onboarding 2>/dev/null
done >"$work/frames"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cold=$(awk '$3 == "cold" { print $4 }' "$work/frames" | median)
again=$(awk '$3 == "again" { print $4 }' "$work/frames" | median)
echo "onboarding first frame over $runs runs: median cold ${cold} ms (aim 300), shown again ${again} ms (aim 100)"
