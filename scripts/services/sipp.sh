#!/usr/bin/env bash
# Runs one sipp scenario against a peer on loopback, bounded in time.
#
#   sipp.sh run <scenario.xml> <seconds> -- <127.0.0.1:port> [sipp options...]
#   sipp.sh free-port
#
# run: exits with sipp's status (0 = scenario passed) or 124 on time-out.
# The scenario runs once (-m 1), from 127.0.0.1 only, without sipp's
# automatic BYE. Extra options go to sipp as they are (-p, -au/-ap, -key ...).
# free-port: prints a UDP port on 127.0.0.1 that is free right now.
set -euo pipefail

die() { echo "sipp.sh: $*" >&2; exit 2; }

free_port() {
  local tries=100 port
  while [ $tries -gt 0 ]; do
    port=$((20000 + RANDOM % 30000))
    if [ -z "$(ss -Hlun "sport = :$port" 2>/dev/null)" ]; then
      echo "$port"
      return 0
    fi
    tries=$((tries - 1))
  done
  die "no free UDP port found"
}

run() {
  { [ $# -ge 4 ] && [ "$3" = "--" ]; } || die "usage: run <scenario.xml> <seconds> -- <127.0.0.1:port> [sipp options]"
  local scenario="$1" seconds="$2" remote="$4"
  shift 4
  [ -r "$scenario" ] || die "no scenario at $scenario"
  [[ "$seconds" =~ ^[0-9]+$ ]] || die "bad time limit $seconds"
  [[ "$remote" =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+(:[0-9]+)?$ ]] || die "refusing non-loopback peer $remote"
  # sipp would take 5060 when nobody names a local port.
  local own_port=()
  [[ " $* " == *" -p "* ]] || own_port=(-p "$(free_port)")
  # Unexpected messages go to a scratch file, shown only when the run fails.
  local errors
  errors="$(mktemp "${TMPDIR:-/tmp}/sipp-errors.XXXXXX")"
  local rc=0
  # --foreground keeps sipp in our process group, so killing the group ends it.
  timeout --foreground -k 2 "$seconds" sipp -sf "$scenario" "$remote" -i 127.0.0.1 -m 1 \
    -default_behaviors all,-bye -nostdin -timeout "$seconds" -timeout_error -trace_err -error_file "$errors" "${own_port[@]}" "$@" || rc=$?
  if [ "$rc" -eq 124 ]; then
    echo "sipp.sh: $(basename "$scenario") timed out after $seconds s" >&2
  elif [ "$rc" -ne 0 ]; then
    echo "sipp.sh: $(basename "$scenario") failed (sipp status $rc)" >&2
  fi
  [ "$rc" -eq 0 ] || head -n 40 "$errors" >&2
  rm -f "$errors"
  return "$rc"
}

case "${1:-}" in
  run) shift; run "$@" ;;
  free-port) free_port ;;
  *) die "usage: sipp.sh run <scenario.xml> <seconds> -- <127.0.0.1:port> [sipp options] | free-port" ;;
esac
