# Sourced by the benchmark scripts, which run from the top of the tree.

# Each program given must have been built.
require_built() {
  local program
  for program; do
    [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
  done
}

# A loopback port that nothing listens on, below the range the system hands out to clients.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "no free port" >&2; exit 1
}

# A folder of the run's own in `work`, and at exit every pid in `pids` stopped and the folder gone.
start_work() {
  work=$(mktemp -d)
  pids=()
  trap stop_work EXIT
}
stop_work() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# A home, user folders and cloud database of their own under `work` (start_work), and a
# velmod from $1 serving them on a free port; its pid joins the caller's `pids`. Exports what
# velmo, velmod and the app read.
start_hub_in_work() {
  mkdir -m 700 "$work/home" "$work/user"
  export VELMO_HOME=$work/home HOME=$work/user XDG_CONFIG_HOME=$work/user/config XDG_DATA_HOME=$work/user/data
  export VELMO_CLOUD_DB=$work/cloud.sqlite DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
  VELMO_PORT=$(free_port)
  export VELMO_PORT
  "$1" --port "$VELMO_PORT" 2>"$work/velmod.log" &
  pids+=($!)
  for _ in $(seq 200); do curl -sf "http://127.0.0.1:$VELMO_PORT/health" >/dev/null && break; sleep 0.05; done
}

# An X server of its own, 1280 × 800, without a tray host; exports DISPLAY, its pid joins `pids`.
start_display() {
  DISPLAY=:$((100 + RANDOM % 800))
  export DISPLAY
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
  pids+=($!)
  sleep 0.5
}
