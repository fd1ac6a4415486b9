#!/usr/bin/env bash
# Runs the interop benchmark with what it needs: the test registrar on a
# free port and a private PulseAudio server, both stopped on the way out,
# also when the benchmark fails.
#   run-interop-bench.sh <interop_bench> <run dir>
set -euo pipefail
bench=$1 run=$2
services="$(cd "$(dirname "$0")/../../scripts/services" && pwd)"
port=$("$services/sipp.sh" free-port)
stop() {
  timeout 30 "$services/kamailio.sh" stop "$run/kamailio" >/dev/null 2>&1 || true
  timeout 30 "$services/pulseaudio.sh" stop "$run/pulse" >/dev/null 2>&1 || true
}
trap stop EXIT
mkdir -p "$run"
timeout 30 "$services/kamailio.sh" start "$run/kamailio" "$port" >/dev/null
timeout 30 "$services/pulseaudio.sh" start "$run/pulse" >/dev/null
QUOR_TEST_REGISTRAR_PORT=$port PULSE_SERVER="unix:$run/pulse/native" PULSE_RUNTIME_PATH="$run/pulse" \
  QUOR_LOCAL_ADDRESS=127.0.0.1 timeout 300 "$bench"
