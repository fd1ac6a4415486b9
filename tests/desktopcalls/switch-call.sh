#!/usr/bin/env bash
# One call at a time when the user starts the second call: A is in a call
# with B and clicks the call icon of a third peer (sipp). B's window shows
# that the call ended, sipp answers, only sipp gets A's RTP (counted on the
# wire), and once sipp hangs up no RTP flows to anybody.
#
#   switch-call.sh PROGRAM SIGNAL_TOOL REGISTRAR_PORT PEER_TEMPLATE ARTIFACT_DIR
#
# PEER_TEMPLATE is a sipp scenario with @PORT@ (its media port) and @PAUSE@
# (how long it talks before its BYE). Runs under xvfb-run; the working
# directory holds the resources; the private sound server is named by
# PULSE_SERVER.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../desktop/desktop.sh"
source "$here/phone.sh"

program=$1 signal_tool=$2 port=$3 peer_template=$4 artifacts=$5
registrar=127.0.0.1:$port
sipp="$here/../../scripts/services/sipp.sh"
fresh_artifacts
caller=user76 callee=user77
second_row_call=(288 223)

now() { date +%s.%N; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }

# RTP packets in the capture from source port $1 to destination port $2 (or
# any other port with "other:PORT") between two times.
packets() {
  local from=$1 to=$2 start=$3 end=$4
  awk -v from="$from" -v to="$to" -v start="$start" -v end="$end" '
    $2 == "IP" && $1 >= start && $1 <= end {
      n = split($3, s, "."); src = s[n]
      d = $5; sub(":", "", d); n = split(d, t, "."); dst = t[n]
      if (from != "any" && src != from) next
      if (to ~ /^other:/) { if (dst != substr(to, 7)) count++ }
      else if (dst == to) count++
    }
    END { print count + 0 }' "$artifacts/rtp.txt"
}

two_people_ready

peer_port=$(bash "$sipp" free-port)
peer_media=$(($(bash "$sipp" free-port) / 2 * 2))
# Added before the peer listens: its presence SUBSCRIBE finds no one (the
# peer's scenario expects nothing but the call).
add_contact "$a" "$main_a" peer "127.0.0.1:$peer_port"
sleep 1
sed -e "s/@PORT@/$peer_media/g" -e "s/@PAUSE@/5000/g" "$peer_template" > "$artifacts/peer.xml"
bash "$sipp" run "$artifacts/peer.xml" 60 -- "$registrar" -p "$peer_port" \
  -trace_msg -message_file "$artifacts/peer-messages.log" > "$artifacts/peer.log" 2>&1 &
peer_pid=$!

click "$main_a" "${row_call[@]}"
incoming=$(window_of "$b" "^Incoming call from $caller\$" 10)
click "$incoming" "${accept[@]}"
wait_window_gone "$incoming"
sleep 3
framed_shot "$chat_b" "$artifacts/callee-in-call.png"
status_pixels "$chat_b" "$artifacts/callee-status-in-call.png"

tcpdump -l -n -tt -i lo "udp and portrange 10000-65535" > "$artifacts/rtp.txt" 2>/dev/null &
capture_pid=$!
desktop_pids+=("$capture_pid")
sleep 1

switched=$(now)
click "$main_a" "${second_row_call[@]}"
sleep 3
status_pixels "$chat_b" "$artifacts/callee-status-after.png"
framed_shot "$chat_b" "$artifacts/callee-after.png"
framed_shot "$chat_a" "$artifacts/caller-with-callee-after.png"
peer_window=$(window_of "$a" '^peer$' 10)
framed_shot "$peer_window" "$artifacts/caller-with-peer.png"
changed=$(compare -metric AE "$artifacts/callee-status-in-call.png" "$artifacts/callee-status-after.png" null: 2>&1 || true)
[ "${changed%% *}" -gt 50 ] || fail "B's window did not show that the call ended"

wait "$peer_pid" || fail "the sipp peer did not get the call it expects (see peer.log)"
hung_up=$(now)
sleep 3
ended=$(now)
kill "$capture_pid" 2>/dev/null || true
framed_shot "$peer_window" "$artifacts/caller-after-peer-hung-up.png"

# A's RTP port, from its offer to the peer.
a_rtp=$(awk '/^m=audio/ {print $2; exit}' "$artifacts/peer-messages.log")
[ -n "$a_rtp" ] || fail "no offer in the peer's messages"
to_peer=$(packets "$a_rtp" "$peer_media" "$(plus "$switched" 1.5)" "$hung_up")
to_others=$(packets "$a_rtp" "other:$peer_media" "$(plus "$switched" 1.5)" "$ended")
to_a=$(packets any "$a_rtp" "$(plus "$switched" 1.5)" "$ended")
after=$(packets "$a_rtp" "$peer_media" "$(plus "$hung_up" 1)" "$ended")
echo "A's RTP from port $a_rtp: $to_peer to the peer, $to_others to anyone else; $to_a to A; $after after the peer's BYE"
[ "$to_peer" -gt 50 ] || fail "the peer got too little of A's RTP ($to_peer packets)"
[ "$to_others" -eq 0 ] || fail "A's RTP went elsewhere than to the peer ($to_others packets)"
[ "$to_a" -eq 0 ] || fail "RTP still reached A from the call that ended ($to_a packets)"
[ "$after" -eq 0 ] || fail "A's RTP went on after the peer hung up ($after packets)"
echo "PASS: the new call ended the one with B, only the peer got RTP, none after its BYE"
