#!/usr/bin/env bash
# A headless twinkle-console peer on 127.0.0.1 for interop tests, registered
# at the test registrar, driven through a fifo on its stdin, its sound
# through the private PulseAudio server (PULSE_SERVER must name it).
#
#   twinkle.sh start  <rundir> <sip-port> <registrar-port> [--user U --password P]
#                     [--play FILE] [--autoanswer] [--hold-variant rfc3264|rfc2543]
#                     [--lifetime S]
#   twinkle.sh send   <rundir> <command line>      e.g. "call sip:bob@127.0.0.1"
#   twinkle.sh record <rundir> <file.wav>          what twinkle plays from now on
#   twinkle.sh record-stop <rundir>                closes that recording
#   twinkle.sh stop   <rundir>
#
# Output (line-buffered) goes to <rundir>/twinkle.out; twinkle's own log,
# with every SIP message it sends and receives, is
# <rundir>/home/.twinkle/twinkle.log. The RTP ports in use are in
# <rundir>/rtp-ports ("first last").
#
# What twinkle-console takes (1.10.2):
# - No command-line options (no -c, --call, --cmd or --immediate as in the
#   graphical build): its one argument is taken as the name of a user
#   profile under ~/.twinkle ("-h" too), default twinkle.cfg. Everything is
#   in ~/.twinkle/twinkle.cfg (the user profile) and ~/.twinkle/twinkle.sys
#   (system settings: sound devices, SIP and RTP ports, log), plain
#   "key=value" lines; missing keys take defaults.
#   HOME therefore selects the whole configuration: each run gets its own.
# - The registrar and outbound proxy are written host:port, without "sip:"
#   (with it, twinkle cannot resolve the destination and answers itself 404).
# - Commands on stdin, one a line: call URI, answer, reject, bye, hold,
#   retrieve, message URI "text", auto_answer -a on|off, quit; "bye" before
#   the answer cancels the call (CANCEL), "reject" answers 486. The console
#   prints "Local IP: 255.255.255.255" yet sends from 127.0.0.1, the address
#   towards its proxy.
# - hold_variant=rfc3264 holds with a=sendonly, rfc2543 with c=0.0.0.0.
# - It publishes its presence at start-up unless pres_publish_startup=no
#   (the registrar answers 501), and answers presence SUBSCRIBEs with 489:
#   it expects a presence server.
# - With its Speex preprocessing (noise reduction, VAD, AGC; on by default)
#   the test signal arrived near silent (RMS 0.006): speex_dsp_* are off here.
# - What its console prints: "registration succeeded", "Line 1: incoming
#   call", "Line 1: received 180 Ringing", "Line 1: far end answered call",
#   "Line 1: call established", "Line 1: re-INVITE successful", "Line 1: far
#   end ended call", "Line 1: far end cancelled call", "Line 1: call failed",
#   "Line 1: call ended", "Received message" followed by the text.
# - During a call its audio threads keep about 30 % of a core busy through
#   the ALSA pulse plugin; larger ALSA periods (default 32 frames for
#   capture) cut that only a little.
# - Sound goes through ALSA only: the ALSA pulse plugin (libasound2-plugins)
#   under PCM names from a private ~/.asoundrc reaches two null sinks of its
#   own on the PulseAudio server: the speaker's monitor is recorded, the
#   microphone is the monitor of a sink that --play feeds in a loop.
set -euo pipefail

peer_name=twinkle peer_quit=quit
. "$(dirname "${BASH_SOURCE[0]}")/peer-common.sh"

udp_port_busy() { [ -n "$(ss -Hlun "sport = :$1" 2>/dev/null)" ]; }

# First port of 8 free UDP ports (4 RTP/RTCP pairs, one per line) from a base
# that follows the SIP port, so that two peers never share a range.
free_rtp_base() {
  local base=$(( (${1} % 1000) * 16 + 30000 )) p ok
  for _ in $(seq 20); do
    ok=1
    for p in $(seq "$base" $((base + 7))); do udp_port_busy "$p" && { ok=0; break; }; done
    [ "$ok" = 1 ] && { echo "$base"; return 0; }
    base=$(( (base - 30000 + 16) % 16000 + 30000 ))
  done
  return 1
}

write_config() {
  local home="$1" sip_port="$2" reg_port="$3" user="$4" password="$5" rtp_base="$6" sinks="$7" hold="$8"
  mkdir -p "$home/.twinkle"
  cat >"$home/.twinkle/twinkle.sys" <<SYS
dev_ringtone=alsa:twinkle_ring
dev_speaker=alsa:twinkle_speaker
dev_mic=alsa:twinkle_mic
validate_audio_dev=yes
alsa_play_period_size=1024
alsa_capture_period_size=1024
log_max_size=20
log_show_sip=yes
log_show_debug=no
sip_udp_port=$sip_port
sip_port=$sip_port
rtp_port=$rtp_base
start_user_profile=twinkle
SYS
  cat >"$home/.twinkle/twinkle.cfg" <<CFG
user_name=$user
user_domain=127.0.0.1
user_display=
auth_realm=127.0.0.1
auth_name=$user
auth_pass=$password
outbound_proxy=127.0.0.1:$reg_port
all_requests_to_proxy=yes
registrar=127.0.0.1:$reg_port
register_at_startup=yes
registration_time=300
sip_transport=udp
codecs=speex-wb
hold_variant=$hold
pres_publish_startup=no
speex_dsp_vad=no
speex_dsp_nrd=no
speex_dsp_agc=no
speex_dsp_aec=no
speex_dtx=no
CFG
  # The ring tone has nowhere to go; speaker and microphone are our sinks.
  cat >"$home/.asoundrc" <<ASOUND
pcm.twinkle_ring { type null }
pcm.twinkle_speaker { type pulse; device "${sinks}_speaker" }
pcm.twinkle_mic { type pulse; device "${sinks}_mic.monitor" }
ASOUND
}

registered() { grep -q "registration succeeded" "$1/twinkle.out" 2>/dev/null; }

stop_helper() {
  local rundir="$1" name="$2"
  if [ -f "$rundir/$name.pid" ]; then
    # The player's loop ends when its paplay is stopped.
    local pid
    pid="$(cat "$rundir/$name.pid")"
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    # A recording is complete once its writer is gone.
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$rundir/$name.pid"
  fi
}

record() {
  local rundir="$1" file="$2" sinks
  sinks="$(cat "$rundir/sinks")" || die "no peer running in $rundir"
  stop_helper "$rundir" recorder
  timeout 600 parecord --device="${sinks}_speaker.monitor" --rate=16000 --channels=1 --format=s16le \
    --file-format=wav "$file" &
  echo $! >"$rundir/recorder.pid"
}

stop_all() {
  local rundir="$1"
  stop "$rundir"
  stop_helper "$rundir" recorder
  stop_helper "$rundir" player
  if [ -f "$rundir/modules" ]; then
    while read -r module; do timeout 5 pactl unload-module "$module" 2>/dev/null || true; done <"$rundir/modules"
    rm -f "$rundir/modules"
  fi
}

start() {
  local rundir="$1" sip_port="$2" reg_port="$3"
  shift 3
  local user=twink password=twinkpw play="" autoanswer=0 hold=rfc3264 lifetime=300
  while [ $# -gt 0 ]; do
    case "$1" in
      --user) user="$2"; shift 2 ;;
      --password) password="$2"; shift 2 ;;
      --play) play="$2"; shift 2 ;;
      --autoanswer) autoanswer=1; shift ;;
      --hold-variant) hold="$2"; shift 2 ;;
      --lifetime) lifetime="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  prepare_run "$sip_port" "$reg_port"
  stop_all "$rundir" >/dev/null 2>&1
  [ -n "${PULSE_SERVER:-}" ] || die "PULSE_SERVER is not set"
  udp_port_busy "$sip_port" && die "UDP port $sip_port is already in use"
  local rtp_base
  rtp_base="$(free_rtp_base "$sip_port")" || die "no free RTP ports"
  echo "$rtp_base $((rtp_base + 7))" >"$rundir/rtp-ports"

  local sinks="twinkle$sip_port"
  echo "$sinks" >"$rundir/sinks"
  : >"$rundir/modules"
  for role in speaker mic; do
    timeout 5 pactl load-module module-null-sink sink_name="${sinks}_$role" >>"$rundir/modules" ||
      { stop_all "$rundir"; die "cannot add a PulseAudio sink"; }
  done
  write_config "$rundir/home" "$sip_port" "$reg_port" "$user" "$password" "$rtp_base" "$sinks" "$hold"
  rm -f "$rundir/in.fifo" "$rundir/twinkle.out"
  mkfifo "$rundir/in.fifo"
  # The holder keeps the fifo's write end open for the peer's whole life.
  timeout "$lifetime" sleep "$lifetime" >"$rundir/in.fifo" &
  echo $! >"$rundir/holder.pid"
  HOME="$rundir/home" timeout "$lifetime" stdbuf -oL -eL twinkle-console \
    <"$rundir/in.fifo" >"$rundir/twinkle.out" 2>&1 &
  echo $! >"$rundir/twinkle.pid"
  if [ -n "$play" ]; then
    # Ends with twinkle, or when its paplay is stopped.
    local peer_pid
    peer_pid="$(cat "$rundir/twinkle.pid")"
    (while kill -0 "$peer_pid" 2>/dev/null && paplay --device="${sinks}_mic" "$play"; do :; done) \
      >/dev/null 2>&1 &
    echo $! >"$rundir/player.pid"
  fi

  for _ in $(seq 50); do
    if registered "$rundir"; then
      [ "$autoanswer" = 1 ] && send "$rundir" "auto_answer -a on"
      echo "twinkle $user registered from 127.0.0.1:$sip_port"
      return 0
    fi
    kill -0 "$(cat "$rundir/twinkle.pid")" 2>/dev/null || break
    sleep 0.2
  done
  echo "twinkle did not register; see $rundir/twinkle.out" >&2
  stop_all "$rundir"
  return 1
}

case "${1:-}" in
  record) [ $# -eq 3 ] || die "usage: $0 record <rundir> <file.wav>"; record "$2" "$3" ;;
  record-stop) [ $# -eq 2 ] || die "usage: $0 record-stop <rundir>"; stop_helper "$2" recorder ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop <rundir>"; stop_all "$2" ;;
  *) peer_main "$@" ;;
esac
