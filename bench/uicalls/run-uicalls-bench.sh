#!/usr/bin/env bash
# Runs uicalls_bench (which starts its own kamailio) from the build folder,
# where the windows find their pictures and sounds, with a private
# PulseAudio server, stopped on the way out, also when the benchmark fails.
#   run-uicalls-bench.sh <uicalls_bench> <build dir>
set -euo pipefail
bench=$1 build=$2
run=$build/run/bench-uicalls
services="$(cd "$(dirname "$0")/../../scripts/services" && pwd)"
stop() { timeout 30 "$services/pulseaudio.sh" stop "$run/pulse" >/dev/null 2>&1 || true; }
trap stop EXIT
mkdir -p "$run"
timeout 30 "$services/pulseaudio.sh" start "$run/pulse" >/dev/null
cd "$build"
PULSE_SERVER="unix:$run/pulse/native" PULSE_RUNTIME_PATH="$run/pulse" QUOR_LOCAL_ADDRESS=127.0.0.1 timeout -k 10 300 "$bench"
