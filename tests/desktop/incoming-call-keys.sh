#!/usr/bin/env bash
# A call comes in while the user is typing in another program: the
# incoming-call dialog comes up and gets the keyboard while the typing goes
# on, and the keys that land in it (Return, Space, Tab, letters) neither
# answer nor refuse the call; the caller (sipp) gets no 200 until Accept
# is clicked.
#
#   incoming-call-keys.sh PROGRAM USER REGISTRAR_PORT CALLER_SCENARIO ARTIFACT_DIR
#
# Runs under xvfb-run; the working directory holds the resources.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/desktop.sh"

program=$1 user=$2 port=$3 scenario=$4 artifacts=$5
registrar=127.0.0.1:$port
sipp="$here/../../scripts/services/sipp.sh"
rm -rf "$artifacts"
mkdir -p "$artifacts"
export DESKTOP_FAILURE_SHOT=$artifacts/failure.png
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar

desktop_start
launch app "$program"
login=$(unmanaged_window_of "$app")
type_text "$login" "$user"
key "$login" Tab
type_text "$login" secret
key "$login" Return
window_of "$app" "^Quor - $user\$" 15 >/dev/null

# The user types on in another program, and keeps typing while the call
# comes in.
launch other xmessage -name typing "another program"
elsewhere=$(timeout 10 xdotool search --sync --onlyvisible --classname '^typing$' | head -n 1) ||
  fail "the other program shows no window"
click "$elsewhere" 20 10
wait_keyboard "$elsewhere"
typing() {
  for _ in $(seq 40); do
    xdotool type --delay 15 "yes ok" 2>/dev/null || true
    xdotool key Return space 2>/dev/null || true
  done
}
typing &
typist=$!
desktop_pids+=("$typist")

bash "$sipp" run "$scenario" 90 -- "$registrar" -s "$user" > "$artifacts/caller.log" 2>&1 &
caller=$!
desktop_pids+=("$caller")
dialog=$(window_of "$app" "^Incoming call from " 15)
# The dialog asks for the keyboard; a window manager that prevents focus
# stealing keeps it with the program typed into, so it is handed over as a
# desktop that lets new windows take it would.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
answered_by_keys() {
  kill -0 "$caller" 2>/dev/null || fail "the call was answered or ended by typed keys (see caller.log)"
}
answered_by_keys
wait_keyboard "$dialog"
no_maximize "$dialog" "the incoming-call dialog"
shot "$dialog" "$artifacts/incoming-while-typing.png"

# Keys straight into the dialog as well, whatever the typist reached.
for keys in Return space "Tab space" "Tab Return" KP_Enter a d; do
  xdotool key $keys
done
wait "$typist" || true
sleep 2
answered_by_keys
xwininfo -id "$dialog" | grep -q 'Map State: IsViewable' || fail "the dialog went away under typed keys"

click "$dialog" 60 25
wait "$caller" || fail "the caller did not get the answer after Accept (see caller.log)"
wait_window_gone "$dialog"
echo "PASS: typed keys left the incoming call ringing; Accept answered it"
