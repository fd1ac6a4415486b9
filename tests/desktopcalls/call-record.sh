#!/usr/bin/env bash
# Two people with the real program under a window manager: A chooses a
# spoken WAV file as its sound, B chooses to record, A calls B from B's
# contact row, B accepts in the incoming-call dialog, A hangs up. B's
# recording then holds A's speech and B's window shows the hang-up. Then A
# calls linphonec from the chat window's "Call" button and hangs up.
#
#   call-record.sh PROGRAM SIGNAL_TOOL REGISTRAR_PORT ARTIFACT_DIR
#
# Runs under xvfb-run; the working directory holds the resources; the
# private sound server is named by PULSE_SERVER.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../desktop/desktop.sh"
source "$here/phone.sh"

program=$1 signal_tool=$2 port=$3 artifacts=$4
registrar=127.0.0.1:$port
linphone="$here/../../scripts/services/linphone.sh"
linphone_run=$artifacts/linphone
fresh_artifacts
mkdir -p "$linphone_run"
caller=user64 callee=user65

two_people_ready

# A chat line with markup in it, shown as text at both ends.
click "$chat_a" 160 270
key "$chat_a" ctrl+a
type_text "$chat_a" "Calling you with a <b>sound file</b> & a song"
key "$chat_a" Return

click "$main_a" "${row_call[@]}"
incoming=$(window_of "$b" "^Incoming call from $caller\$" 10)
sleep 0.3
framed_shot "$incoming" "$artifacts/incoming-call.png"
click "$incoming" "${accept[@]}"
wait_window_gone "$incoming"

sleep 6
framed_shot "$chat_a" "$artifacts/call-window-in-call.png"
framed_shot "$chat_b" "$artifacts/call-window-callee.png"
status_pixels "$chat_b" "$artifacts/status-before.png"
click "$chat_a" "${hang_up[@]}"
sleep 2
shot "$chat_b" "$artifacts/call-window-hung-up.png"
status_pixels "$chat_b" "$artifacts/status-after.png"
changed=$(compare -metric AE "$artifacts/status-before.png" "$artifacts/status-after.png" null: 2>&1 || true)
[ "${changed%% *}" -gt 50 ] || fail "the callee's status lines did not change at the hang-up ($changed pixels)"
"$signal_tool" check "$recording" 600 1500 || fail "the recording does not hold the caller's speech"

# A call from the chat window's "Call" button to linphonec, answered at once.
"$linphone" start "$linphone_run" "$(bash "$here/../../scripts/services/sipp.sh" free-port)" "$port" --autoanswer \
  || fail "linphonec did not start"
trap '"$linphone" stop "$linphone_run" || true; desktop_stop' EXIT
add_contact "$a" "$main_a" linph
chat_l=$(open_chat "$a" "$main_a" linph $((row_chat[1] + 30)) 680 400)   # second row
click "$chat_l" "${call_button[@]}"
wait_for_text "$linphone_run/linphonec.out" connected "linphonec did not take the call"
sleep 2
shot "$chat_l" "$artifacts/call-window-linphone.png"
click "$chat_l" "${hang_up[@]}"
wait_for_text "$linphone_run/linphonec.out" ended "linphonec's call did not end"
echo "PASS: call with a sound file and a recording, hang-up shown; a call to linphonec"
