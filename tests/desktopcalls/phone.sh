# A person's steps with quorconf-lite under a virtual X display, shared by
# the desktop call tests and benchmarks. Source after desktop.sh; login_as
# and add_contact use $registrar (host:port).
#
#   login_as PID USER                  types the login, prints the main window
#   add_contact PID MAIN USER [SERVER] adds USER@SERVER (default $registrar) through the tool bar
#   place WIN X Y                      moves a window
#   open_chat PID MAIN PEER ROW_Y X Y  opens the chat-and-call window and its call panel
#   choose_file PID WIN X Y CAPTION FILE  picks a file through a button's file dialog
#   two_people_ready                   A and B logged in, each the other's contact, chats open
#   fresh_artifacts                    empties $artifacts and sets what the programs and the steps read

# Window coordinates, from the windows' fixed geometries.
row_call=(288 193) row_chat=(308 193)              # first contact row's icons
tool_add_user=(270 150)
panel_toggle=(398 150)
hang_up=(505 130) call_button=(505 160) record_button=(505 250) sound_file=(505 280)
accept=(60 25)

login_as() {
  local pid=$1 user=$2 login
  login=$(unmanaged_window_of "$pid")
  click "$login" 450 60
  type_text "$login" "$user"
  key "$login" Tab
  type_text "$login" secret
  key "$login" Tab
  type_text "$login" "$registrar"
  click "$login" 450 80
  key "$login" Return
  window_of "$pid" "^Quor - $user\$" 15
}

add_contact() {
  local pid=$1 main=$2 user=$3 server=${4:-$registrar} dialog
  click "$main" "${tool_add_user[@]}"
  dialog=$(window_of "$pid" '^Add user$')
  wait_keyboard "$dialog"
  type_text "$dialog" "$user"
  key "$dialog" Tab
  type_text "$dialog" "$server"
  key "$dialog" Return
  wait_window_gone "$dialog"
}

# Puts a window where it covers no other.
place() {
  xdotool windowmove --sync "$1" "$2" "$3"
}

# Opens the chat-and-call window with a contact (by the row's y) and its
# call panel, at x, y on the screen.
open_chat() {
  local pid=$1 main=$2 peer=$3 row_y=$4 x=$5 y=$6 win
  click "$main" "${row_chat[0]}" "$row_y"
  win=$(window_of "$pid" "^$peer\$")
  place "$win" "$x" "$y"
  click "$win" "${panel_toggle[@]}"
  echo "$win"
}

# Clicks a button that asks for a file, and types the path into the dialog.
choose_file() {
  local pid=$1 win=$2 x=$3 y=$4 caption=$5 file=$6 dialog
  click "$win" "$x" "$y"
  dialog=$(window_of "$pid" "^$caption\$")
  type_text "$dialog" "$file"
  key "$dialog" Return
  wait_window_gone "$dialog"
}

# A window with its title bar, as the user sees it.
framed_shot() {
  import -frame -window "$1" "$2"
}

# The status view of a chat-and-call window, as pixels.
status_pixels() {
  import -window "$1" -crop 150x80+430+15 "$2"
}

# $artifacts emptied, the failure screenshot kept there, the programs on
# loopback with $registrar; A sends $speech and B records into $recording.
fresh_artifacts() {
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  export DESKTOP_FAILURE_SHOT=$artifacts/failure.png
  export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar
  speech=$artifacts/speech.wav recording=$artifacts/received.wav
}

# A and B logged in as $caller and $callee, each the other's contact, their
# chat-and-call windows open beside each other: A sends $speech as its
# sound, B records into $recording. Sets main_a, main_b, chat_a and chat_b.
two_people_ready() {
  "$signal_tool" write "$speech" 600 || fail "no test signal"
  desktop_start
  launch a "$program"
  main_a=$(login_as "$a" "$caller")
  place "$main_a" 0 0
  launch b "$program"
  main_b=$(login_as "$b" "$callee")
  place "$main_b" 330 0
  add_contact "$a" "$main_a" "$callee"
  add_contact "$b" "$main_b" "$caller"
  chat_a=$(open_chat "$a" "$main_a" "$callee" "${row_chat[1]}" 680 0)
  choose_file "$a" "$chat_a" "${sound_file[@]}" "Select Audio File" "$speech"
  chat_b=$(open_chat "$b" "$main_b" "$caller" "${row_chat[1]}" 680 400)
  choose_file "$b" "$chat_b" "${record_button[@]}" "Save Audio File" "$recording"
}
