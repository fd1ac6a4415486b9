#!/usr/bin/env bash
# Starts and stops a private kamailio registrar/proxy on 127.0.0.1 for tests.
#
#   kamailio.sh start <rundir> [port] [--max-expires S] [--lifetime S] [--config FILE]
#   kamailio.sh stop  <rundir>
#
# port defaults to 15060. --max-expires caps the registration time the
# registrar grants (env KAMAILIO_MAX_EXPIRES does the same), so a test sees
# refreshes within seconds. --lifetime (default 1800 s) bounds the process
# even if nobody calls stop.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
default_config="$(realpath "$here/../../tests/testbed/kamailio.cfg")"
sipp_helper="$here/sipp.sh"
ping_scenario="$here/../../tests/testbed/sipp/options_ping.xml"

die() { echo "kamailio.sh: $*" >&2; exit 1; }

udp_port_busy() {
  [ -n "$(ss -Hlun "sport = :$1" 2>/dev/null)" ]
}

pid_alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null
}

start() {
  local rundir="$1" port="${2:-15060}"
  shift 2 || shift $#
  local max_expires="${KAMAILIO_MAX_EXPIRES:-}" lifetime=1800 config="$default_config"
  while [ $# -gt 0 ]; do
    case "$1" in
      --max-expires) max_expires="$2"; shift 2 ;;
      --lifetime) lifetime="$2"; shift 2 ;;
      --config) config="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [[ "$port" =~ ^[0-9]+$ ]] || die "bad port $port"
  [ -r "$config" ] || die "no config at $config"

  mkdir -p "$rundir"
  rundir="$(cd "$rundir" && pwd)"
  local pidfile="$rundir/kamailio.pid"
  if [ -f "$pidfile" ] && pid_alive "$(cat "$pidfile")"; then
    echo "kamailio.sh: stopping a stale instance left in $rundir" >&2
    stop "$rundir" >/dev/null
  fi
  rm -f "$pidfile"
  # A second kamailio on a taken port starts without complaint and steals traffic.
  if udp_port_busy "$port"; then
    die "UDP port $port on this host is already in use"
  fi

  local args=(-f "$config" -l "udp:127.0.0.1:$port" -Y "$rundir" -P "$pidfile"
              -E -DD -n 2 -m 32 -M 8 -a no)
  if [ -n "$max_expires" ]; then
    [[ "$max_expires" =~ ^[0-9]+$ ]] || die "bad max expiry $max_expires"
    args+=(-A "MAX_EXPIRES=$max_expires")
  fi
  echo "$port" > "$rundir/port"

  # -DD keeps the main process in the foreground of timeout, which bounds it;
  # setsid and closed descriptors keep ctest from waiting on it.
  setsid timeout -k 5 "$lifetime" kamailio "${args[@]}" \
    </dev/null >"$rundir/kamailio.log" 2>&1 &
  local launcher=$!

  local tries=50
  while [ $tries -gt 0 ]; do
    if [ -s "$pidfile" ] && "$sipp_helper" run "$ping_scenario" 2 -- \
         "127.0.0.1:$port" >/dev/null 2>&1; then
      echo "kamailio ready on 127.0.0.1:$port (pid $(cat "$pidfile"), log $rundir/kamailio.log)"
      return 0
    fi
    if ! pid_alive "$launcher"; then
      die "kamailio exited during start; see $rundir/kamailio.log: $(tail -n 1 "$rundir/kamailio.log")"
    fi
    sleep 0.1
    tries=$((tries - 1))
  done
  stop "$rundir" >/dev/null 2>&1 || true
  die "kamailio did not answer on 127.0.0.1:$port within 5 s; see $rundir/kamailio.log"
}

stop() {
  local rundir="$1" pidfile="$1/kamailio.pid"
  if [ ! -f "$pidfile" ]; then
    echo "kamailio not running in $rundir"
    return 0
  fi
  local pid group
  pid="$(cat "$pidfile")"
  if pid_alive "$pid"; then
    # start() gave kamailio a session of its own; its workers are in the
    # main process's group.
    group="$(ps -o pgid= -p "$pid" | tr -d ' ')"
    kill -TERM "$pid"
    local tries=50
    while pid_alive "$pid" && [ $tries -gt 0 ]; do
      sleep 0.1
      tries=$((tries - 1))
    done
    if pid_alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      echo "kamailio.sh: pid $pid ignored TERM, killed" >&2
    fi
    # Workers of a main process that had to be killed outlive it.
    if [ -n "$group" ] && [ "$group" != "$(ps -o pgid= -p $$ | tr -d ' ')" ]; then
      kill -KILL -- "-$group" 2>/dev/null || true
    fi
  fi
  rm -f "$pidfile"
  echo "kamailio stopped ($rundir)"
}

case "${1:-}" in
  start) [ $# -ge 2 ] || die "usage: start <rundir> [port] [options]"; shift; start "$@" ;;
  stop) [ $# -eq 2 ] || die "usage: stop <rundir>"; stop "$2" ;;
  *) die "usage: kamailio.sh start <rundir> [port] [options] | stop <rundir>" ;;
esac
