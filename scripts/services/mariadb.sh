#!/usr/bin/env bash
# A private MariaDB server holding the directory, on 127.0.0.1 only.
#
#   mariadb.sh start <datadir> <socket> <port|auto>
#       Initialises <datadir> on first use, starts the server in the background
#       (pid file <datadir>/mariadbd.pid, chosen port in <datadir>/listen.port),
#       waits until it answers, then creates the database, the account and the
#       tables. "auto" picks a free loopback port.
#   mariadb.sh stop <datadir> <socket>
#   mariadb.sh ensure-user-server
#       For the run command: when directoryHost is not set, makes sure a server
#       with data in ~/.local/share/quorconf/mariadb runs and prints the
#       "export directoryHost=... directoryPort=..." line to eval.
#
# Database, account and password follow directoryDatabase, directoryAccount
# and directoryPassword, with the programs' built-in defaults.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
schema="$here/../../directory/schema.sql"
database=${directoryDatabase:-gzelyqrkp}
account=${directoryAccount:-gzelyqrkp}
password=${directoryPassword:-rowmelt}
me=$(id -un)
ready_seconds=30

die() { echo "mariadb.sh: $*" >&2; exit 1; }

pid_of() { cat "$1/mariadbd.pid" 2>/dev/null || true; }

running() {
  local pid
  pid=$(pid_of "$1")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return 0; }
  done
  die "no free loopback port found"
}

admin() { mariadb-admin --no-defaults --socket="$socket" --user="$me" "$@"; }

provision() {
  local quoted=${password//\'/\'\'}
  {
    echo "CREATE DATABASE IF NOT EXISTS \`$database\` CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin;"
    for host in '%' 'localhost'; do
      echo "CREATE USER IF NOT EXISTS '$account'@'$host' IDENTIFIED BY '$quoted';"
      echo "ALTER USER '$account'@'$host' IDENTIFIED BY '$quoted';"
      echo "GRANT SELECT, INSERT, DELETE ON \`$database\`.* TO '$account'@'$host';"
    done
    echo "USE \`$database\`;"
    cat "$schema"
  } | timeout 30 mariadb --no-defaults --socket="$socket" --user="$me" \
      || die "could not create database $database"
}

start() {
  [ $# -eq 3 ] || die "usage: start <datadir> <socket> <port|auto>"
  datadir=$1 socket=$2
  local port=$3
  mkdir -p "$datadir" "$(dirname "$socket")"
  if running "$datadir"; then
    echo "MariaDB already running (pid $(pid_of "$datadir"), port $(cat "$datadir/listen.port"))"
    return 0
  fi
  if [ ! -d "$datadir/mysql" ]; then
    timeout 120 mariadb-install-db --no-defaults --datadir="$datadir" --user="$me" --skip-test-db \
      >"$datadir/install.log" 2>&1 || die "mariadb-install-db failed, see $datadir/install.log"
  fi
  [ "$port" = auto ] && port=$(free_port)
  port_in_use "$port" && die "port $port on 127.0.0.1 is taken"
  rm -f "$datadir/mariadbd.pid"
  mariadbd --no-defaults --datadir="$datadir" --socket="$socket" --port="$port" \
    --bind-address=127.0.0.1 --user="$me" --skip-name-resolve --skip-log-bin \
    --pid-file="$datadir/mariadbd.pid" --log-error="$datadir/mariadbd.err" \
    </dev/null >/dev/null 2>&1 &
  local server=$! waited=0
  until admin ping >/dev/null 2>&1; do
    kill -0 "$server" 2>/dev/null || die "mariadbd exited, see $datadir/mariadbd.err"
    [ $waited -lt $((ready_seconds * 10)) ] || { kill "$server"; die "mariadbd not ready after ${ready_seconds}s"; }
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "$port" >"$datadir/listen.port"
  provision
  echo "MariaDB running on 127.0.0.1:$port (pid $server)"
}

stop() {
  [ $# -eq 2 ] || die "usage: stop <datadir> <socket>"
  datadir=$1 socket=$2
  running "$datadir" || { echo "MariaDB not running"; return 0; }
  local pid
  pid=$(pid_of "$datadir")
  timeout 30 mariadb-admin --no-defaults --socket="$socket" --user="$me" shutdown >/dev/null 2>&1 \
    || kill "$pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { echo "MariaDB stopped"; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  echo "MariaDB killed after 30s" >&2
}

ensure_user_server() {
  [ -z "${directoryHost:-}" ] || return 0
  local datadir=${XDG_DATA_HOME:-$HOME/.local/share}/quorconf/mariadb
  running "$datadir" || start "$datadir" "$datadir/mariadbd.sock" auto >&2
  echo "export directoryHost=127.0.0.1 directoryPort=$(cat "$datadir/listen.port")"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  ensure-user-server) ensure_user_server ;;
  *) die "usage: $0 start <datadir> <socket> <port|auto> | stop <datadir> <socket> | ensure-user-server" ;;
esac
