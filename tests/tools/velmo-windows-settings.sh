#!/bin/sh
# The settings window through velmo-windows on an X display of its own (run under xvfb-run -a):
# it opens 800 x 580 and centred, titled after its section; Ctrl+Shift+W leaves it, Ctrl+W
# closes it; a resized frame comes back at the next launch; agent setup asks the systemctl it is
# given about the hub of the prefix it is given, never the user's own. Exits 77 without xdotool.
set -u
tool=$1
command -v xdotool >/dev/null || { echo "xdotool is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" VELMO_HOME="$scratch/home" HOME="$scratch" VELMO_PORT=1 VELMO_NO_OPEN=1
export QT_QPA_PLATFORM=xcb
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# An installed hub unit with its velmod, and a systemctl that logs what it is asked and reports
# nothing enabled.
mkdir -p "$scratch/prefix/lib/systemd/user" "$scratch/prefix/bin"
: > "$scratch/prefix/lib/systemd/user/io.velmodassik.hub.service"
printf '#!/bin/sh\n' > "$scratch/prefix/bin/velmod"
chmod 755 "$scratch/prefix/bin/velmod"
printf '#!/bin/sh\necho "$*" >> "%s/systemctl.log"\nexit 1\n' "$scratch" > "$scratch/systemctl"
chmod 755 "$scratch/systemctl"

# Starts the tool with its arguments and waits for a window titled $1.
start() {
  title=$1; shift
  "$tool" --bundle "$scratch/prefix" --systemctl "$scratch/systemctl" settings "$@" & pid=$!
  window=
  for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window titled $title"
}
geometry() { xdotool getwindowgeometry --shell "$window" | tr '\n' ' '; }
# Waits for the tool to end; its status.
ended() {
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; return 1; fi
  wait "$pid"
}

screen=$(xdotool getdisplaygeometry)
SCREEN_WIDTH=${screen% *} SCREEN_HEIGHT=${screen#* }
start General
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH x $HEIGHT" = "800 x 580" ] || fail "opened at $WIDTH x $HEIGHT"
[ "$X,$Y" = "$(( (SCREEN_WIDTH - 800) / 2 )),$(( (SCREEN_HEIGHT - 580) / 2 ))" ] || fail "not centred: $(geometry)"
# The window is gone before the key is released: the release finds no window.
xdotool key --window "$window" ctrl+w 2>/dev/null
ended || fail "Ctrl+W did not close the window"

start "iPhone & iPad" --section devices
for keys in ctrl+shift+w ctrl+alt+w ctrl+super+w; do
  xdotool key --window "$window" "$keys"
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || { fail "$keys closed the window"; break; }
done
xdotool windowsize "$window" 900 650
sleep 1
xdotool key --window "$window" ctrl+w 2>/dev/null
ended || fail "Ctrl+W did not close the resized window"

start General
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH x $HEIGHT" = "900 x 650" ] || fail "the saved frame did not come back: $(geometry)"
kill "$pid"
wait "$pid" 2>/dev/null
grep -qx -- "--user is-enabled io.velmodassik.hub.service" "$scratch/systemctl.log" 2>/dev/null ||
  fail "the given systemctl was not asked about the hub: $(cat "$scratch/systemctl.log" 2>/dev/null)"
exit $failed
