#!/usr/bin/env bash
# Private PulseAudio server with one null sink, for tests.
#   pulseaudio.sh start <rundir>   starts it; clients use PULSE_SERVER=unix:<rundir>/native
#   pulseaudio.sh stop <rundir>    stops it
set -euo pipefail

action=${1:-}
rundir=${2:-}
if [ -z "$action" ] || [ -z "$rundir" ]; then
  echo "usage: $0 start|stop <rundir>" >&2
  exit 2
fi
mkdir -p "$rundir"
rundir=$(cd "$rundir" && pwd)
socket="$rundir/native"
pidfile="$rundir/pulseaudio.pid"
export PULSE_RUNTIME_PATH="$rundir" XDG_RUNTIME_DIR="$rundir" HOME="$rundir" PULSE_SERVER="unix:$socket"

stop() {
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  fi
  rm -f "$socket"
}

case "$action" in
start)
  stop
  # Runs as root in user mode; anonymous auth means no cookie is needed.
  pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 --disallow-exit --disable-shm \
    -L "module-null-sink sink_name=null" \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
    >"$rundir/pulseaudio.log" 2>&1 </dev/null &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    if timeout 2 pactl info >/dev/null 2>&1; then
      echo "pulseaudio ready on unix:$socket"
      exit 0
    fi
    sleep 0.1
  done
  echo "pulseaudio did not start; see $rundir/pulseaudio.log" >&2
  stop
  exit 1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start|stop <rundir>" >&2
  exit 2
  ;;
esac
