#!/usr/bin/env bash
# A headless linphonec peer on 127.0.0.1 for interop tests, registered at the
# test registrar and driven through a fifo on its stdin.
#
#   linphone.sh start <rundir> <sip-port> <registrar-port> [--user U --password P]
#                     [--play FILE] [--record FILE] [--autoanswer] [--lifetime S]
#   linphone.sh send  <rundir> <command line>      e.g. "call sip:bob@127.0.0.1"
#   linphone.sh stop  <rundir>
#
# Output (line-buffered) goes to <rundir>/linphonec.out, its debug log to
# <rundir>/linphonec.log, its RTP port range to <rundir>/rtp-ports
# ("first last"). The rc file is generated on every start because
# linphonec rewrites it on exit.
set -euo pipefail

peer_name=linphonec peer_quit=quit
. "$(dirname "${BASH_SOURCE[0]}")/peer-common.sh"

udp_port_busy() { [ -n "$(ss -Hlun "sport = :$1" 2>/dev/null)" ]; }

write_rc() {
  local rundir="$1" sip_port="$2" reg_port="$3" user="$4" password="$5" rtp_base="$6"
  cat >"$rundir/rc" <<RC
[sip]
sip_port=$sip_port
sip_tcp_port=0
sip_tls_port=0
default_proxy=0
register_only_when_network_is_up=0
use_ipv6=0
guess_hostname=1
inc_timeout=60

[rtp]
audio_rtp_port=$rtp_base-$((rtp_base + 19))
audio_jitt_comp=60
nortp_timeout=30

[video]
enabled=0
capture=0
display=0

[sound]
echocancellation=0

[proxy_0]
reg_proxy=<sip:127.0.0.1:$reg_port>
reg_route=<sip:127.0.0.1:$reg_port;lr>
reg_identity=sip:$user@127.0.0.1
reg_expires=300
reg_sendregister=1
publish=0

[auth_info_0]
username=$user
passwd=$password
realm=127.0.0.1
domain=127.0.0.1
RC
}

registered() { grep -q "registered: yes" "$1/linphonec.out" 2>/dev/null; }

start() {
  local rundir="$1" sip_port="$2" reg_port="$3"
  shift 3
  local user=linph password=linphpw play="" record="" autoanswer="" lifetime=300
  while [ $# -gt 0 ]; do
    case "$1" in
      --user) user="$2"; shift 2 ;;
      --password) password="$2"; shift 2 ;;
      --play) play="$2"; shift 2 ;;
      --record) record="$2"; shift 2 ;;
      --autoanswer) autoanswer="-a"; shift ;;
      --lifetime) lifetime="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  prepare_run "$sip_port" "$reg_port"
  udp_port_busy "$sip_port" && die "UDP port $sip_port is already in use"

  # Without its database folder linphonec never opens its SIP port.
  mkdir -p "$rundir/home/.local/share/linphone"
  # RTP ports follow the SIP port so that two peers never share a range.
  local rtp_base=$(( (sip_port % 1000) * 20 + 40000 ))
  echo "$rtp_base $((rtp_base + 19))" >"$rundir/rtp-ports"
  write_rc "$rundir" "$sip_port" "$reg_port" "$user" "$password" "$rtp_base"
  rm -f "$rundir/in.fifo" "$rundir/linphonec.out" "$rundir/linphonec.log"
  mkfifo "$rundir/in.fifo"

  # The holder keeps the fifo's write end open for the peer's whole life.
  timeout "$lifetime" sleep "$lifetime" >"$rundir/in.fifo" &
  echo $! >"$rundir/holder.pid"
  HOME="$rundir/home" timeout "$lifetime" stdbuf -oL -eL \
    linphonec -c "$rundir/rc" -d 5 -l "$rundir/linphonec.log" $autoanswer \
    <"$rundir/in.fifo" >"$rundir/linphonec.out" 2>&1 &
  echo $! >"$rundir/linphonec.pid"

  send "$rundir" "soundcard use files"
  [ -n "$play" ] && send "$rundir" "play $play"
  [ -n "$record" ] && send "$rundir" "record $record"
  # Registration shows only in "proxy list".
  for _ in $(seq 40); do
    send "$rundir" "proxy list"
    sleep 0.25
    if registered "$rundir"; then
      echo "linphonec $user registered from 127.0.0.1:$sip_port"
      return 0
    fi
    kill -0 "$(cat "$rundir/linphonec.pid")" 2>/dev/null || break
  done
  echo "linphonec did not register; see $rundir/linphonec.out" >&2
  stop "$rundir"
  return 1
}

peer_main "$@"
