#!/usr/bin/env bash
# Every dialog that asks for texts, typed into as a person would, with the
# keyboard where the dialog puts it: no key to select the hint first. What
# the program keeps is exactly what was typed:
#   - "Add new server": the registrar typed and Enter; logging in with the
#     added entry registers (the built-in entry points nowhere);
#   - "Add user": name, Tab, server, Enter; the row's chat opens "ann",
#     where "Invite" with no group says so (screenshots of its status box
#     after several lines);
#   - "Delete user": a click into each field before typing; the row goes;
#   - the group dialogs: their windows are named as typed, and joining
#     writes "group server" to standard output;
#   - "Tool": confirmed untouched it is refused with its reason inside the
#     dialog; the address typed over the hint is taken;
#   - the main and chat windows, of fixed size, ask for no maximize button.
#
#   dialogs.sh PROGRAM USER REGISTRAR_PORT ARTIFACT_DIR
#
# Runs under xvfb-run; the working directory holds the resources.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/desktop.sh"
source "$here/../desktopcalls/phone.sh"

program=$1 user=$2 port=$3 artifacts=$4
registrar=127.0.0.1:$port
nowhere=127.0.0.1:9 # nothing answers there
rm -rf "$artifacts"
mkdir -p "$artifacts"
export DESKTOP_FAILURE_SHOT=$artifacts/failure.png
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$nowhere

# Tool bar buttons, in main window coordinates.
tool_new_group=(210 150) tool_join_group=(240 150) tool_delete_user=(300 150) tool_media=(330 150)
first_field=(130 20) second_field=(130 50)

# Opens the dialog titled TITLE with a click at X Y in WIN; prints it once
# it has the keyboard.
open_dialog() {
  local win=$1 title=$2 x=$3 y=$4 dialog
  click "$win" "$x" "$y"
  dialog=$(window_of "$app" "^$title\$")
  wait_keyboard "$dialog"
  echo "$dialog"
}

# Ends a dialog with Enter; it must close.
confirm() {
  key "$1" Return
  wait_window_gone "$1"
}

# Fills a two-field dialog of the tool bar opened with a click at X Y:
# WAY "tab" types the first text, Tab, the second; "click" clicks into each
# field before its text. SHOT ("-": none) takes the dialog as it opened.
two_fields() {
  local title=$1 way=$2 first=$3 second=$4 picture=$5 dialog
  shift 5
  dialog=$(open_dialog "$main" "$title" "$@")
  [ "$picture" = - ] || shot "$dialog" "$artifacts/$picture"
  [ "$way" = tab ] || click "$dialog" "${first_field[@]}"
  type_text "$dialog" "$first"
  if [ "$way" = tab ]; then key "$dialog" Tab; else click "$dialog" "${second_field[@]}"; fi
  type_text "$dialog" "$second"
  confirm "$dialog"
}

desktop_start
launch app "$program" > "$artifacts/stdout.log"
login=$(unmanaged_window_of "$app")
dialog=$(open_dialog "$login" "Add server" 500 130)
shot "$dialog" "$artifacts/add-server.png"
type_text "$dialog" "$registrar"
confirm "$dialog"
wait_keyboard "$login"
type_text "$login" "$user"
key "$login" Tab
type_text "$login" secret
key "$login" Tab
key "$login" Down # the added entry, below the built-in one
click "$login" 635 100
main=$(window_of "$app" "^Quor - $user\$" 15)
place "$main" 0 0
no_maximize "$main" "the main window"

two_fields "Add user" tab ann "$registrar" add-user.png "${tool_add_user[@]}"
click "$main" "${row_chat[@]}"
chat=$(window_of "$app" '^ann$')
place "$chat" 400 0
no_maximize "$chat" "the chat window"

# Several status lines, the box scrolled by each: "Invite" with no group
# says so, the file choices cancelled say they are off.
click "$chat" "${panel_toggle[@]}"
click "$chat" 505 190
for at in "${record_button[*]}" "${sound_file[*]}"; do
  click "$chat" $at
  file_dialog=$(window_of "$app" '^(Save Audio File|Select Audio File)$')
  key "$file_dialog" Escape
  wait_window_gone "$file_dialog"
done
click "$chat" 505 190
sleep 0.3
status_pixels "$chat" "$artifacts/status-after-several-lines.png"
framed_shot "$chat" "$artifacts/chat-status.png"

two_fields "Delete user" click ann "$registrar" - "${tool_delete_user[@]}"
# Gone: the first row is the next contact added.
two_fields "Add user" tab bob "$registrar" - "${tool_add_user[@]}"
click "$main" "${row_chat[@]}"
window_of "$app" '^bob$' >/dev/null

two_fields "Start Multicast Server" tab team "$nowhere" start-multicast.png "${tool_new_group[@]}"
window_of "$app" '^team$' >/dev/null
two_fields "Join Multicast Server" click crew "$nowhere" - "${tool_join_group[@]}"
window_of "$app" '^crew$' >/dev/null
wait_for_text "$artifacts/stdout.log" "^crew $nowhere\$" "joining did not write the group and server as typed"

dialog=$(open_dialog "$main" "Tool" "${tool_media[@]}")
key "$dialog" Return
sleep 0.5
xwininfo -id "$dialog" | grep -q 'Map State: IsViewable' || fail "the untouched media address was taken"
height=$(xwininfo -id "$dialog" | awk '/Height:/ {print $2}')
[ "$height" -ge 110 ] || fail "the dialog ($height px high) does not hold its reason"
shot "$dialog" "$artifacts/media-address-refused.png"
type_text "$dialog" 127.0.0.1
confirm "$dialog"
echo "PASS: every dialog keeps exactly what was typed"
