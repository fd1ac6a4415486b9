#!/usr/bin/env bash
# Two real quorconf-lite in calls through the registrar, driven as a person
# would under openbox; both record the monitor of the null sink "mic",
# phone A plays into speakerA, phone B into speakerB.
#   1. CALLS calls one after the other (3 s each, the next placed as soon as
#      the last is hung up), captured on loopback: per call, the callee's
#      200 OK to the first RTP packet each side sends (call_media_figures).
#   2. CPU_PAIRS pairs of a CALL_SECONDS call, alternating which goes first:
#      the two programs in a call, microphone to speaker, against a bare
#      two-sided gst-launch-1.0 pipeline per side doing the same (sound
#      input in 60 ms blocks, Speex wide band on payload type 100 over UDP;
#      UDP through a 40 ms jitter buffer, as the session's, into the decoder
#      and the sound output: without it the output plays nothing); CPU of
#      both ends and of the sound server over the same window, and then
#      which speakers play sound. On this server one of two null sinks fed
#      at once may record as silence, for the bare pipelines as for the
#      programs: a window heard on no speaker is measured again, up to three
#      times. The CPU of the microphone's feeder, which does the same work
#      in every window, shows how much the machine itself drifts between
#      windows.
#
#   xvfb-run -a bash call-media-bench.sh BUILD_DIR REGISTRAR_PORT RUN_DIR [CALLS] [CPU_PAIRS] [CALL_SECONDS]
#
# CALL_BENCH_PROGRAM names another build of the program to measure.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../tests/desktop/desktop.sh"
source "$here/../../tests/desktopcalls/phone.sh"

build=$1 port=$2 run=$3 calls=${4:-12} pairs=${5:-16} seconds=${6:-10}
program=${CALL_BENCH_PROGRAM:-$build/ui/quorconf-lite}
figures=$build/bench/callmedia/call_media_figures
registrar=127.0.0.1:$port
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar
export DESKTOP_FAILURE_SHOT=$run/failure.png
cd "$build"
capture_pid=

# Clicks, then moves the pointer off the spot: a click with --sync at the
# spot where the pointer already is waits for a move that never comes.
press() {
  click "$@"
  xdotool mousemove 1 1
}

one_call() {
  local hold=$1 incoming
  press "$main_a" "${row_call[@]}"
  incoming=$(window_of "$b" "^Incoming call from user90\$" 10)
  press "$incoming" "${accept[@]}"
  wait_window_gone "$incoming"
  sleep "$hold"
}

# Then waits until the windows can place the next call ($1 s).
hang_up_call() {
  press "$chat_a" "${hang_up[@]}"
  sleep "$1"
}

# Clock ticks of a whole process, threads that ended included.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Nanoseconds run by a process's threads: the feeder's few per cent of a core
# are too few ticks for a window.
run_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'
}
# "<ticks of the phones> <ticks of the server> <switches of the phones> <ns of the feeder> <time>"
sample() {
  local pid p=0 w=0
  for pid in "$@"; do
    p=$((p + $(ticks "$pid")))
    w=$((w + $(switches "$pid")))
  done
  echo "$p $(ticks "$server") $w $(run_ns "$feeder") $(date +%s.%N)"
}
# Appends "<kind> <phones %core> <server %core> <switches/s> <feeder %core> <speakers playing %>"
# from two samples.
usage_line() {
  local kind=$1 playing=$2 hz
  hz=$(getconf CLK_TCK)
  awk -v kind="$kind" -v hz="$hz" -v playing="$playing" '{ a[NR] = $0 } END {
      split(a[1], s, " "); split(a[2], e, " "); t = e[5] - s[5]
      printf "%s %.3f %.3f %.1f %.3f %s\n", kind, 100 * (e[1] - s[1]) / hz / t, 100 * (e[2] - s[2]) / hz / t,
        (e[3] - s[3]) / t, 100 * (e[4] - s[4]) / 1e9 / t, playing }' \
    >>"$run/cpu.txt"
}
# Prints the share (%) of the two speakers that play sound now.
speakers_playing() {
  local speaker rms playing=0
  for speaker in speakerA speakerB; do
    timeout 2 parec --latency-msec=20 -d "$speaker.monitor" --raw --rate=16000 --channels=1 --format=s16le \
      >"$run/$speaker.raw" || true
    rms=$(sox -t raw -r 16000 -e signed -b 16 -c 1 "$run/$speaker.raw" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
    echo "$speaker RMS ${rms:-none}" >&2
    if awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.02) }'; then playing=$((playing + 50)); fi
  done
  echo "$playing"
}

program_call() {
  local before
  one_call 2
  before=$(sample "$a" "$b")
  sleep "$seconds"
  { echo "$before"; sample "$a" "$b"; } | usage_line program "$(speakers_playing)"
  hang_up_call 1
}

bare_side() {
  local own=$1 peer=$2
  echo "pulsesrc latency-time=60000 ! audio/x-raw,format=S16LE,rate=16000,channels=1 \
    ! speexenc mode=wb quality=10 complexity=1 vad=true dtx=false ! rtpspeexpay pt=100 max-ptime=20000000 \
    ! udpsink host=127.0.0.1 port=$peer sync=false async=false \
    udpsrc port=$own caps=application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=100 \
    ! rtpjitterbuffer latency=40 ! rtpspeexdepay ! speexdec ! pulsesink latency-time=60000"
}

bare_call() {
  local pa pb ga gb before
  pa=$(bash "$here/../../scripts/services/sipp.sh" free-port)
  pb=$(bash "$here/../../scripts/services/sipp.sh" free-port)
  PULSE_SOURCE=mic.monitor PULSE_SINK=speakerA gst-launch-1.0 -q $(bare_side "$pa" "$pb") >"$run/bare-a.log" 2>&1 &
  ga=$!
  PULSE_SOURCE=mic.monitor PULSE_SINK=speakerB gst-launch-1.0 -q $(bare_side "$pb" "$pa") >"$run/bare-b.log" 2>&1 &
  gb=$!
  sleep 2
  before=$(sample "$ga" "$gb")
  sleep "$seconds"
  { echo "$before"; sample "$ga" "$gb"; } | usage_line bare "$(speakers_playing)"
  kill "$ga" "$gb"
  wait "$ga" "$gb" 2>/dev/null || true
}

# Runs a measured call ($1: program_call or bare_call) again when it played on
# no speaker: that window carried no sound, which costs less for either kind.
# Its line stays in the samples as "unheard-<kind>".
measured_call() {
  local try
  for try in 1 2 3; do
    "$1"
    tail -n 1 "$run/cpu.txt" | grep -q ' 0$' || return 0
    sed -i '$s/^/unheard-/' "$run/cpu.txt"
  done
  fail "$1: heard on no speaker in 3 tries"
}

stop_capture() {
  [ -z "$capture_pid" ] || { kill "$capture_pid" 2>/dev/null || true; wait "$capture_pid" 2>/dev/null || true; }
  capture_pid=
}

desktop_start
trap 'stop_capture; desktop_stop' EXIT
server=$(pgrep -f "pulseaudio.*$PULSE_RUNTIME_PATH/native" | head -n 1)
[ -n "$server" ] || fail "no sound server for $PULSE_RUNTIME_PATH"
feeder=${MIC_FEEDER_PID:-}
[ -n "$feeder" ] && [ -r "/proc/$feeder/stat" ] || fail "no microphone feeder (MIC_FEEDER_PID)"

PULSE_SOURCE=mic.monitor PULSE_SINK=speakerA launch a "$program"
main_a=$(login_as "$a" user90)
place "$main_a" 0 0
PULSE_SOURCE=mic.monitor PULSE_SINK=speakerB launch b "$program"
main_b=$(login_as "$b" user91)
place "$main_b" 330 0
add_contact "$a" "$main_a" user91
add_contact "$b" "$main_b" user90
chat_a=$(open_chat "$a" "$main_a" user91 "${row_chat[1]}" 680 0)

rm -f "$run/calls.pcap" "$run/cpu.txt"
timeout 600 tcpdump -i lo -U -n -w "$run/calls.pcap" udp 2>"$run/tcpdump.log" &
capture_pid=$!
wait_for_text "$run/tcpdump.log" "listening on lo" "tcpdump did not start"
for _ in $(seq "$calls"); do
  one_call 3
  hang_up_call 0.3
done
stop_capture
"$figures" first-rtp "$run/calls.pcap" "$port"

for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then
    measured_call program_call
    measured_call bare_call
  else
    measured_call bare_call
    measured_call program_call
  fi
done
"$figures" cpu "$run/cpu.txt"
