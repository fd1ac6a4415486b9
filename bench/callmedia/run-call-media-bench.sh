#!/usr/bin/env bash
# Runs call-media-bench.sh with what it needs, all stopped on the way out,
# also when the benchmark fails: the test registrar on a free port, a
# private PulseAudio server with one microphone both phones hear and a
# speaker for each phone, and a virtual X display.
#
# The microphone is a null sink whose monitor the phones record, fed with
# speech-like sound at 20 ms latency for the whole run: a microphone
# delivers sound from the moment it is opened. A null sink nothing plays
# into at a low latency renders 2 s ahead, and a monitor opened then hears
# its first sound only when that block has run out; no sound card does that.
# One microphone for both: of two such fed null sinks on this server, the
# one fed second records as silence.
#
#   run-call-media-bench.sh <build dir> <run dir> [CALLS] [CPU_PAIRS] [CALL_SECONDS]
set -euo pipefail
build=$(realpath "$1") run=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
services="$here/../../scripts/services"
mkdir -p "$run"
run=$(realpath "$run")
feeders=()
stop() {
  for pid in "${feeders[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  timeout 30 "$services/pulseaudio.sh" stop "$run/pulse" >/dev/null 2>&1 || true
  timeout 30 "$services/kamailio.sh" stop "$run/kamailio" >/dev/null 2>&1 || true
}
trap stop EXIT
port=$(bash "$services/sipp.sh" free-port)
timeout 30 "$services/kamailio.sh" start "$run/kamailio" "$port" >/dev/null
timeout 30 "$services/pulseaudio.sh" start "$run/pulse" >/dev/null
export PULSE_SERVER="unix:$run/pulse/native" PULSE_RUNTIME_PATH="$run/pulse"
for sink in mic speakerA speakerB; do
  timeout 10 pactl load-module module-null-sink "sink_name=$sink" rate=16000 channels=1 >/dev/null
done
# Talk: 300 ms of noise in every 500 ms (a steady tone turns into comfort noise).
sox -n -r 16000 -c 1 -b 16 -e signed "$run/talk.raw" synth 0.3 whitenoise vol 0.5 : synth 0.2 sine 0 repeat 19
setsid bash -c "while :; do cat '$run/talk.raw'; done | pacat --raw --latency-msec=20 --rate=16000 \
  --channels=1 --format=s16le -d mic" >/dev/null 2>&1 &
feeders+=($!)
# Its player is the benchmark's control: the same work in every window.
MIC_FEEDER_PID=
for _ in $(seq 50); do
  MIC_FEEDER_PID=$(pgrep -x -P "${feeders[0]}" pacat || true)
  [ -z "$MIC_FEEDER_PID" ] || break
  sleep 0.1
done
export MIC_FEEDER_PID
rc=0
timeout -k 10 840 xvfb-run -a -s "-screen 0 1280x800x24" bash "$here/call-media-bench.sh" "$build" "$port" "$run" "$@" \
  || rc=$?
[ $rc -ne 124 ] || echo "run-call-media-bench.sh: call-media-bench.sh took longer than 840 s" >&2
exit $rc
