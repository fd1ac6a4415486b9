#!/usr/bin/env bash
# Runs window-bench.sh with what it needs: the test registrar on a free
# port, a private directory server and a virtual X display, all stopped on
# the way out, also when the benchmark fails.
#   run-window-bench.sh <build dir> <run dir>
set -euo pipefail
build=$1 run=$2
here=$(cd "$(dirname "$0")" && pwd)
services="$here/../../scripts/services"
port=$("$services/sipp.sh" free-port)
stop() {
  timeout 30 "$services/kamailio.sh" stop "$run/kamailio" >/dev/null 2>&1 || true
  timeout 60 "$services/mariadb.sh" stop "$run/mariadb/data" "$run/mariadb/mariadbd.sock" >/dev/null 2>&1 || true
}
trap stop EXIT
mkdir -p "$run/mariadb"
timeout 30 "$services/kamailio.sh" start "$run/kamailio" "$port" >/dev/null
timeout 150 "$services/mariadb.sh" start "$run/mariadb/data" "$run/mariadb/mariadbd.sock" auto >/dev/null
rc=0
timeout -k 10 900 xvfb-run -a -s "-screen 0 1024x768x24" bash "$here/window-bench.sh" "$build" "$port" "$run/mariadb" || rc=$?
[ $rc -ne 124 ] || echo "run-window-bench.sh: window-bench.sh took longer than 900 s" >&2
exit $rc
