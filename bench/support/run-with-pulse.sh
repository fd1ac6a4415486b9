#!/usr/bin/env bash
# Runs a benchmark from the build folder, where the windows find their
# pictures and sounds, with a private PulseAudio server under <run dir>,
# stopped on the way out, also when the benchmark fails; bounded in time.
#   run-with-pulse.sh <build dir> <run dir> <seconds> <benchmark> [args...]
set -euo pipefail
build=$1 run=$2 seconds=$3
shift 3
services="$(cd "$(dirname "$0")/../../scripts/services" && pwd)"
stop() { timeout 30 "$services/pulseaudio.sh" stop "$run/pulse" >/dev/null 2>&1 || true; }
trap stop EXIT
mkdir -p "$run"
timeout 30 "$services/pulseaudio.sh" start "$run/pulse" >/dev/null
cd "$build"
PULSE_SERVER="unix:$run/pulse/native" PULSE_RUNTIME_PATH="$run/pulse" QUOR_LOCAL_ADDRESS=127.0.0.1 \
  timeout -k 10 "$seconds" "$@"
