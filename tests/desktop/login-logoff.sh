#!/usr/bin/env bash
# A person logs in with the real program under a window manager, is
# registered, logs off (the program restarts and the registration goes),
# then logs in again with empty fields and sees the main window at once.
#
#   login-logoff.sh PROGRAM USER PASSWORD REGISTRAR_PORT ARTIFACT_DIR [MARIADB_RUN_DIR]
#
# With MARIADB_RUN_DIR (quorconf) the restarted program also adds a server
# through "Add new server", which must show up in the directory.
# Runs under xvfb-run; the working directory holds the resources.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/desktop.sh"

program=$1 user=$2 password=$3 port=$4 artifacts=$5 mariadb=${6:-}
registrar=127.0.0.1:$port
sipp="$here/../../scripts/services/sipp.sh"
mkdir -p "$artifacts"
export DESKTOP_FAILURE_SHOT=$artifacts/failure.png
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar
if [ -n "$mariadb" ]; then
  export directoryHost=127.0.0.1 directoryPort
  directoryPort=$(cat "$mariadb/data/listen.port")
fi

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

process_ends() {
  local pid=$1 tries=100
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "process $pid still runs"
    sleep 0.1
  done
}

desktop_start
registered no
if [ -n "$mariadb" ]; then
  # The registrar must be in the directory's list for the login to pick.
  [ "$(stored_servers "$registrar")" -gt 0 ] || directory "INSERT INTO servers (host) VALUES ('$registrar')"
fi

launch app "$program"
login=$(unmanaged_window_of "$app")
shot "$login" "$artifacts/login.png"

click "$login" 450 60                         # user name
type_text "$login" "$user"
key "$login" Tab
type_text "$login" "$password"
key "$login" Tab                              # server box: pick the registrar by typing it
type_text "$login" "$registrar"
click "$login" 450 80                         # back to the password, Enter logs in
key "$login" Return

main=$(window_of "$app" "^Quor - $user\$" 15)
registered yes
sleep 0.3
shot "$main" "$artifacts/main.png"

# File > Log Off: a new process of the program shows its login window, the
# old one ends and the registration is removed.
old_ports=$(ss -Huapn | grep "pid=$app," | awk '{ sub(/.*:/, "", $4); print $4 }')
[ -n "$old_ports" ] || fail "no UDP socket found for the running phone"
click "$main" 20 10
key "$main" Down
key "$main" Return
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
if [ -n "$mariadb" ]; then
  # "Add new server" stores the server in the directory. The window manager
  # does not give the keyboard back to the login window afterwards, so
  # the login without registration goes through the "Login" button.
  added=desktop-$$.invalid:5060
  click "$login" 500 130
  dialog=$(window_of "$next" '^Add server$')
  key "$dialog" ctrl+a
  type_text "$dialog" "$added"
  key "$dialog" Return
  wait_window_gone "$dialog"
  [ "$(stored_servers "$added")" -eq 1 ] || fail "the added server is not in the directory"
  click "$login" 635 100
else
  # Enter with empty fields: the main window without registration.
  key "$login" Return
fi
main=$(window_of "$next" '^Quor - $' 15)
sleep 0.3
shot "$main" "$artifacts/main-no-login.png"

# File > Exit ends the program.
click "$main" 20 10
key "$main" Down
key "$main" Down
key "$main" Return
process_ends "$next"
echo "PASS: $(basename "$program") login, Log Off and login without registration"
