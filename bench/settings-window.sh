#!/usr/bin/env bash
# The settings window's drawing times on an X server of its own: the first frame after show()
# when the window is made and when it is shown again, and the frame after a section switch
# (medians of nine runs, in milliseconds).
#
#   bench/settings-window.sh [build folder]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bench/settings-window/SettingsWindowFrames
source bench/programs.sh
require_built "$program"
QT_QPA_PLATFORM=xcb xvfb-run -a "$program"
