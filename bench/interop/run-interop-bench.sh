#!/usr/bin/env bash
# Runs the interop benchmark with what it needs: the test registrar on its
# port and a private PulseAudio server, both stopped on the way out, also
# when the benchmark fails.
#   run-interop-bench.sh <interop_bench> <registrar port> <run dir>
set -euo pipefail
bench=$1 port=$2 run=$3
services="$(cd "$(dirname "$0")/../../scripts/services" && pwd)"
stop() {
  timeout 30 "$services/kamailio.sh" stop "$run/kamailio" >/dev/null 2>&1 || true
  timeout 30 "$services/pulseaudio.sh" stop "$run/pulse" >/dev/null 2>&1 || true
}
trap stop EXIT
mkdir -p "$run"
timeout 30 "$services/kamailio.sh" start "$run/kamailio" "$port" >/dev/null
timeout 30 "$services/pulseaudio.sh" start "$run/pulse" >/dev/null
PULSE_SERVER="unix:$run/pulse/native" PULSE_RUNTIME_PATH="$run/pulse" QUOR_LOCAL_ADDRESS=127.0.0.1 timeout 300 "$bench"
