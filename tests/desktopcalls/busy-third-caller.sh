#!/usr/bin/env bash
# One call at a time, as two people and a third caller see it: A (with a
# spoken WAV file as its sound) calls B (recording), B accepts; a third
# caller (sipp) rings B during the call and is told busy at once, with no
# dialog at B; A and B still hear each other (B's recording holds A's
# speech); B hangs up: A's window shows that B hung up, while B's window
# shows only "You hung up..." and no later line.
#
#   busy-third-caller.sh PROGRAM SIGNAL_TOOL REGISTRAR_PORT SIPP_SCENARIO ARTIFACT_DIR
#
# Runs under xvfb-run; the working directory holds the resources; the
# private sound server is named by PULSE_SERVER.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../desktop/desktop.sh"

program=$1 signal_tool=$2 port=$3 busy_scenario=$4 artifacts=$5
registrar=127.0.0.1:$port
sipp="$here/../../scripts/services/sipp.sh"
caller=user74 callee=user75

source "$here/phone.sh"
fresh_artifacts

# Fails unless the two pictures differ in more than 50 pixels (or, with
# "same", in none).
pictures_differ() {
  local first=$1 second=$2 expect=$3 message=$4 changed
  changed=$(compare -metric AE "$first" "$second" null: 2>&1 || true)
  changed=${changed%% *}
  if [ "$expect" = same ]; then
    [ "$changed" -eq 0 ] || fail "$message ($changed pixels changed)"
  else
    [ "$changed" -gt 50 ] || fail "$message ($changed pixels changed)"
  fi
}

two_people_ready

click "$main_a" "${row_call[@]}"
incoming=$(window_of "$b" "^Incoming call from $caller\$" 10)
click "$incoming" "${accept[@]}"
wait_window_gone "$incoming"
sleep 3

# The third caller: 486 at once, no ringing (the scenario fails on a 180).
bash "$sipp" run "$busy_scenario" 15 -- "$registrar" -s "$callee" > "$artifacts/third-caller.log" 2>&1 \
  || fail "the third caller was not told busy at once (see third-caller.log)"
if xdotool search --onlyvisible --name '^Incoming call from third' >/dev/null 2>&1; then
  fail "the third caller's call showed a dialog at B"
fi
sleep 4
framed_shot "$chat_a" "$artifacts/caller-in-call.png"
framed_shot "$chat_b" "$artifacts/callee-in-call.png"

status_pixels "$chat_a" "$artifacts/caller-status-before.png"
click "$chat_b" "${hang_up[@]}"
sleep 0.5
status_pixels "$chat_b" "$artifacts/callee-status-hung-up.png"
sleep 2.5
status_pixels "$chat_a" "$artifacts/caller-status-after.png"
status_pixels "$chat_b" "$artifacts/callee-status-later.png"
framed_shot "$chat_a" "$artifacts/caller-after.png"
framed_shot "$chat_b" "$artifacts/callee-after.png"
pictures_differ "$artifacts/caller-status-before.png" "$artifacts/caller-status-after.png" changed \
  "A's window did not show that B hung up"
pictures_differ "$artifacts/callee-status-hung-up.png" "$artifacts/callee-status-later.png" same \
  "B's window showed more than its own hang-up once the call's end was reported"
"$signal_tool" check "$recording" 600 1500 || fail "B's recording does not hold A's speech"
echo "PASS: third caller told busy during the call, the call went on, each side shows its own end"
