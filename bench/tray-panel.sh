#!/usr/bin/env bash
# How fast the tray app's panel draws: click to the panel's first frame with 50 requests waiting
# (targets 300 ms the first time, 50 ms again) and `velmo hook` to its card's first frame (target
# 200 ms). The app object runs in bench/tray-panel/TrayPanelFrames on a virtual display, without a
# tray host, beside a real velmod in a home of its own, with Qt Quick's software renderer as the
# app chooses it.
#
#   bench/tray-panel.sh [build folder]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bench/tray-panel/TrayPanelFrames
velmo=$build/cli/velmo
velmod=$build/hub/velmod
source bench/programs.sh
require_built "$program" "$velmo" "$velmod"

start_work
start_hub_in_work "$velmod"
start_display
QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=${QT_QUICK_BACKEND:-software} "$program" "$(realpath "$velmo")" 2>"$work/app.log" ||
  { cat "$work/app.log" "$work/velmod.log" >&2; exit 1; }
