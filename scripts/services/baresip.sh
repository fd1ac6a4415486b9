#!/usr/bin/env bash
# A headless baresip peer on 127.0.0.1 for interop tests, registered at the
# test registrar and driven through a fifo on its stdin (stdio module).
#
#   baresip.sh start <rundir> <sip-port> <registrar-port> [--user U --password P]
#                    [--contact SIPURI]... [--play FILE] [--lifetime S]
#   baresip.sh send  <rundir> <command line>      e.g. "/dial sip:bob@127.0.0.1"
#   baresip.sh stop  <rundir>
#
# Output (line-buffered) goes to <rundir>/baresip.out; the stdio module is
# used rather than the UDP console because only it writes what the menu
# reports (received messages) to stdout. baresip also binds TCP on the SIP
# port and TLS on SIP port + 1. --contact adds a contact (its presence is
# watched; /message goes to the current one). It offers G.711 only, no Speex.
set -euo pipefail

peer_name=baresip peer_quit=/quit
. "$(dirname "${BASH_SOURCE[0]}")/peer-common.sh"

port_busy() { [ -n "$(ss -Hlun "sport = :$1" 2>/dev/null)$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

write_config() {
  local rundir="$1" sip_port="$2" play="$3"
  cat >"$rundir/config" <<CFG
poll_method		epoll
net_interface		127.0.0.1
sip_listen		127.0.0.1:$sip_port
sip_transports		udp
audio_player		aubridge,nil
audio_source		aufile,$play
audio_alert		aubridge,nil
rtp_ports		$(( (sip_port % 1000) * 20 + 20000 ))-$(( (sip_port % 1000) * 20 + 20019 ))
module_path		/usr/lib/baresip/modules
module			g711.so
module			aufile.so
module			aubridge.so
module			stdio.so
module_app		account.so
module_app		contact.so
module_app		menu.so
module_app		presence.so
CFG
}

start() {
  local rundir="$1" sip_port="$2" reg_port="$3"
  shift 3
  local user=bares password=barespw play=/dev/null lifetime=300 contacts=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --user) user="$2"; shift 2 ;;
      --password) password="$2"; shift 2 ;;
      --contact) contacts+=("$2"); shift 2 ;;
      --play) play="$2"; shift 2 ;;
      --lifetime) lifetime="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  prepare_run "$sip_port" "$reg_port"
  for p in "$sip_port" $((sip_port + 1)); do
    port_busy "$p" && die "port $p is already in use"
  done

  write_config "$rundir" "$sip_port" "$play"
  echo "<sip:$user@127.0.0.1>;auth_pass=$password;outbound=\"sip:127.0.0.1:$reg_port\";regint=300" \
    >"$rundir/accounts"
  : >"$rundir/contacts"
  for c in "${contacts[@]}"; do echo "<$c>;presence=p2p" >>"$rundir/contacts"; done
  rm -f "$rundir/baresip.out" "$rundir/in.fifo"
  mkfifo "$rundir/in.fifo"

  # The holder keeps the fifo's write end open for the peer's whole life.
  timeout "$lifetime" sleep "$lifetime" >"$rundir/in.fifo" &
  echo $! >"$rundir/holder.pid"
  HOME="$rundir" timeout "$lifetime" stdbuf -oL -eL baresip -4 -f "$rundir" \
    <"$rundir/in.fifo" >"$rundir/baresip.out" 2>&1 &
  echo $! >"$rundir/baresip.pid"
  for _ in $(seq 50); do
    if grep -q "$user@127.0.0.1: .* 200 OK" "$rundir/baresip.out" 2>/dev/null; then
      echo "baresip $user registered from 127.0.0.1:$sip_port"
      return 0
    fi
    kill -0 "$(cat "$rundir/baresip.pid")" 2>/dev/null || break
    sleep 0.2
  done
  echo "baresip did not register; see $rundir/baresip.out" >&2
  stop "$rundir"
  return 1
}

peer_main "$@"
