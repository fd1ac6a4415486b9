# Shared by the peer phone scripts (linphone.sh, baresip.sh): each peer reads
# its commands from a fifo in its run dir and keeps its pid in <name>.pid.
# The sourcing script sets peer_name and peer_quit (the peer's quit command)
# and defines start().

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

send() {
  local rundir="$1"; shift
  [ -p "$rundir/in.fifo" ] || die "no peer running in $rundir"
  # The holder keeps a writer open, so this never blocks and never sends EOF.
  printf '%s\n' "$*" >"$rundir/in.fifo"
}

stop() {
  local rundir="$1" pid
  if [ -f "$rundir/$peer_name.pid" ]; then
    pid=$(cat "$rundir/$peer_name.pid")
    if kill -0 "$pid" 2>/dev/null; then
      [ -p "$rundir/in.fifo" ] && (send "$rundir" "$peer_quit") 2>/dev/null || true
      for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      # timeout passes TERM on but cannot pass KILL: end its child by parent pid.
      pkill -KILL -P "$pid" 2>/dev/null || true
    fi
    rm -f "$rundir/$peer_name.pid"
  fi
  if [ -f "$rundir/holder.pid" ]; then
    kill "$(cat "$rundir/holder.pid")" 2>/dev/null || true
    rm -f "$rundir/holder.pid"
  fi
  rm -f "$rundir/in.fifo"
}

# Checks the ports and makes the caller's $rundir absolute and free of an
# earlier instance (start() calls it with its own local rundir in scope).
prepare_run() {
  [[ "$1" =~ ^[0-9]+$ && "$2" =~ ^[0-9]+$ ]] || die "bad port"
  mkdir -p "$rundir"
  rundir="$(cd "$rundir" && pwd)"
  stop "$rundir" >/dev/null 2>&1
}

peer_main() {
  case "${1:-}" in
    start) [ $# -ge 4 ] || die "usage: $0 start <rundir> <sip-port> <registrar-port> [options]"; shift; start "$@" ;;
    send) [ $# -ge 3 ] || die "usage: $0 send <rundir> <command>"; shift; send "$@" ;;
    stop) [ $# -eq 2 ] || die "usage: $0 stop <rundir>"; stop "$2" ;;
    *) die "usage: $0 start|send|stop <rundir> ..." ;;
  esac
}
