# Sourced by the benchmark scripts, which run from the top of the tree.

# Each program given must have been built.
require_built() {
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
