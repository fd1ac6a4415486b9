#!/usr/bin/env bash
# A new user's first logins with the real program under a window manager,
# by keyboard and mouse as a person would:
#   - Enter with empty fields opens the main window without registering
#     (quorconf: while the directory cannot be reached);
#   - "Add new server", the server typed, Enter; then user name, Tab,
#     password, Enter: registered, the main window opens;
#   - Log Off while the program cannot be started again: the failure shows
#     and the user stays registered; once it can, Log Off restarts it and
#     the registration goes;
#   - in the new process "Add new server" cancelled with a click, then the
#     same typed login;
#   - Exit ends the program and the registration.
#
#   login-logoff.sh PROGRAM USER PASSWORD REGISTRAR_PORT ARTIFACT_DIR [DIRECTORY_RUN_DIR]
#
# With DIRECTORY_RUN_DIR (quorconf) a fresh private MariaDB runs there for
# the test, and the server added must be stored in it.
# Runs under xvfb-run; the working directory holds the resources.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/desktop.sh"

program=$1 user=$2 password=$3 port=$4 artifacts=$5 mariadb=${6:-}
registrar=127.0.0.1:$port
sipp="$here/../../scripts/services/sipp.sh"
mariadb_script="$here/../../scripts/services/mariadb.sh"
mkdir -p "$artifacts"
export DESKTOP_FAILURE_SHOT=$artifacts/failure.png
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar

# registered yes|no: the registrar's bindings for USER, asked until they
# match (registering and unregistering run on the program's own time).
registered() {
  local tries=20
  until "$sipp" run "$here/registered.xml" 5 -- "$registrar" \
          -key user "$user" -au "$user" -ap "$password" -set expect "$1" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "registrar: $user registered is not '$1'"
    sleep 0.5
  done
}

directory() {
  timeout 10 mariadb --no-defaults --socket="$mariadb/mariadbd.sock" --user="$(id -un)" -N gzelyqrkp -e "$1"
}

stored_servers() {
  directory "SELECT COUNT(*) FROM servers WHERE host='$1'"
}

stop_directory() {
  [ -n "$mariadb" ] || return 0
  "$mariadb_script" stop "$mariadb/data" "$mariadb/mariadbd.sock" >/dev/null || true
  rm -rf "$mariadb"
}

process_ends() {
  local pid=$1 tries=100
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "process $pid still runs"
    sleep 0.1
  done
}

# The child of the root window that holds WIN: its frame when the window
# manager manages it, WIN itself when it bypasses the window manager.
top_level() {
  local win root parent
  win=$(printf '0x%x' "$1")
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  while parent=$(xwininfo -id "$win" -tree | awk '/Parent window id:/ {print $4}') && [ "$parent" != "$root" ]; do
    win=$parent
  done
  echo "$win"
}

# Fails unless window A is stacked above window B.
expect_above() {
  local a b order
  a=$(top_level "$1") b=$(top_level "$2")
  # xwininfo lists the root's children top-most first.
  order=$(xwininfo -root -children | awk -v a="$a" -v b="$b" '$1 == a {print "above"; exit} $1 == b {print "below"; exit}')
  [ "$order" = above ] || fail "$3 is not shown in front"
}

# File menu: the entry DOWNS steps below its top ("Log Off" 1, "Exit" 2).
file_menu() {
  local main=$1 downs=$2
  click "$main" 20 10
  for _ in $(seq "$downs"); do key "$main" Down; done
  key "$main" Return
}

# "Add new server", ended by FINISH (ok: the server typed and Enter;
# cancel: a click on "Cancel"). The dialog must show in front of the login
# window, and the login window must have the keyboard again after it.
add_server() {
  local app=$1 login=$2 finish=$3 dialog
  click "$login" 500 130
  dialog=$(window_of "$app" '^Add server$')
  expect_above "$dialog" "$login" "the \"Add server\" dialog"
  shot "$dialog" "$artifacts/add-server-$finish.png"
  if [ "$finish" = ok ]; then
    type_text "$dialog" "$registrar"
    key "$dialog" Return
  else
    click "$dialog" 170 80
  fi
  wait_window_gone "$dialog"
  wait_keyboard "$login"
}

# User name, Tab, password, Enter: registered, and the main window opens.
typed_login() {
  local app=$1 login=$2
  type_text "$login" "$user"
  key "$login" Tab
  type_text "$login" "$password"
  key "$login" Return
  window_of "$app" "^Quor - $user\$" 15
  registered yes
}

desktop_start
trap 'desktop_stop; stop_directory' EXIT
registered no

# Enter with empty fields: the main window without registration. quorconf
# gets there with its directory out of reach (nothing listens on port 9).
if [ -n "$mariadb" ]; then
  launch app env directoryHost=127.0.0.1 directoryPort=9 "$program"
else
  launch app "$program"
fi
login=$(unmanaged_window_of "$app")
shot "$login" "$artifacts/login-empty.png"
key "$login" Return
main=$(window_of "$app" '^Quor - $' 15)
file_menu "$main" 2
process_ends "$app"

if [ -n "$mariadb" ]; then
  rm -rf "$mariadb"
  "$mariadb_script" start "$mariadb/data" "$mariadb/mariadbd.sock" auto >/dev/null
  export directoryHost=127.0.0.1 directoryPort
  directoryPort=$(cat "$mariadb/data/listen.port")
fi

# A copy of the program, which Log Off starts again, so that it can be
# taken away and put back.
copy="$artifacts/bin/$(basename "$program")"
mkdir -p "$(dirname "$copy")"
cp "$program" "$copy"

launch app "$copy"
login=$(unmanaged_window_of "$app")
shot "$login" "$artifacts/login.png"
add_server "$app" "$login" ok
if [ -n "$mariadb" ]; then
  [ "$(stored_servers "$registrar")" -eq 1 ] || fail "the added server is not in the directory"
fi
main=$(typed_login "$app" "$login")
sleep 0.3
shot "$main" "$artifacts/main.png"

# Log Off while the program cannot be started: the failure shows, the
# registration stays and the main window with it.
mv "$copy" "$copy.away"
file_menu "$main" 1
failure=$(window_of "$app" '^Log Off$')
shot "$failure" "$artifacts/logoff-failed.png"
sleep 1
registered yes
key "$failure" Return
wait_window_gone "$failure"
window_of "$app" "^Quor - $user\$" >/dev/null
mv "$copy.away" "$copy"

# Log Off: a new process of the program shows its login window, the old
# one ends and the registration is removed.
old_ports=$(ss -Huapn | grep "pid=$app," | awk '{ sub(/.*:/, "", $4); print $4 }')
[ -n "$old_ports" ] || fail "no UDP socket found for the running phone"
file_menu "$main" 1
process_ends "$app"
registered no
next=$(other_process "$app")
desktop_pids+=("$next")

login=$(unmanaged_window_of "$next")
# None of the old process's UDP sockets (its SIP port above all) came along.
for port in $old_ports; do
  if ss -Huapn "sport = :$port" | grep -q "pid=$next,"; then
    fail "the new process holds the old one's UDP port $port"
  fi
done
add_server "$next" "$login" cancel
main=$(typed_login "$next" "$login")
if [ -n "$mariadb" ]; then
  [ "$(stored_servers "$registrar")" -eq 1 ] || fail "a cancelled \"Add server\" changed the directory"
fi

# File > Exit ends the program and its registration.
file_menu "$main" 2
process_ends "$next"
registered no
echo "PASS: $(basename "$program") first logins, Log Off and Exit"
