#!/usr/bin/env bash
# Installs the Debian packages that the build, the programs and the tests need.
# Idempotent: installs only what is missing. Downloads nothing but Debian packages.
set -euo pipefail

packages=(
  # build and tests
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost1.81-dev nlohmann-json3-dev node-llhttp libssl-dev
  libcurl4-openssl-dev libnghttp2-dev libicu-dev
  libqrencode-dev libpng-dev libxss-dev libsystemd-dev libsqlite3-dev libcairo2-dev libarchive-dev
  # ICU's icupkg and genccode, which cut the command-line tool's ICU data out of ICU's table
  icu-devtools
  # the tray app: Qt 6 Quick and the QML modules its views import, and the font its PNGs are
  # drawn in
  qt6-base-dev qt6-declarative-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtquick-controls qml6-module-qtquick-layouts
  fonts-dejavu-core
  # the tray app's request chime: libcanberra and the freedesktop sound theme it plays from
  libcanberra-dev sound-theme-freedesktop
  # the fuzz targets: clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # tools the tests and benchmarks run
  curl zbar-tools hyperfine procps
  # systemd-analyze checks the installed hub unit; gio starts the app's autostart entry
  systemd libglib2.0-bin
  # the tray app's tests under a virtual X display, and the private session bus of the
  # appearance tests
  xvfb xauth dbus-daemon
  # the tray host, the window lookups and the clipboard reader of the tray app's tests
  trayer xdotool xclip
  # the window manager the tray app's panel is also opened under
  openbox
  # the HTTP/2 server of the URL session's TLS tests
  nghttp2-server
  # what checks velmo-release's files in the tests: jq reads them, openssl verifies signatures;
  # zip packs the app the updater's tests stage
  jq openssl zip
  # the Hermes plug-in's tests load it as Hermes does
  python3
  # the shell of the remote-start script, and the terminal it opens in with VELMO_TERMINAL=tmux
  zsh tmux
  # only for bench/velmo-hook.sh, which compares velmo's start with that of a Node.js hook
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
