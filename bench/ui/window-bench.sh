#!/usr/bin/env bash
# Figures of the programs under a virtual X display with openbox, each
# against a reference window of the same kind without the phone:
#   1. start of the shipped quorconf-lite and quorconf to the X server's
#      MapNotify of their login window (map_timer), against reference_window;
#   2. resident memory of the real quorconf-lite logged in with 10 contacts
#      added through the tool bar (against reference_window);
#   3. CPU used by that idle logged-in main window over 10 s.
# Each figure is "median (min-max) over N runs", also as a FIGURE line for
# scripts/bench.sh (bench/README.md).
#
#   xvfb-run -a -s "-screen 0 1024x768x24" bash bench/ui/window-bench.sh BUILD_DIR REGISTRAR_PORT [MARIADB_RUN_DIR] [RUNS]
#
# Needs the test registrar on 127.0.0.1:REGISTRAR_PORT (users user70..user79)
# and, for quorconf, the test directory server (tests/directory fixture);
# run-window-bench.sh starts both and the display around it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../tests/desktop/desktop.sh"

build=$(realpath "$1") port=$2 mariadb=${3:-} runs=${4:-10}
registrar=127.0.0.1:$port
reference=$build/bench/ui/reference_window
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar
if [ -n "$mariadb" ]; then
  export directoryHost=127.0.0.1 directoryPort
  directoryPort=$(cat "$mariadb/data/listen.port")
fi
cd "$build"

# summary FIGURE GOAL NAME UNIT VALUES...: the FIGURE line (GOAL such as
# "<=300" or "-"), then "NAME: median (min-max) UNIT over N runs".
summary() {
  local figure=$1 goal=$2 name=$3 unit=$4
  shift 4
  printf '%s\n' "$@" | sort -n | awk -v figure="$figure" -v goal="$goal" -v name="$name" -v unit="$unit" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          u = unit; sub(/ .*/, "", u)
          printf "FIGURE %s %s %s %s %s %d goal %s\n", figure, m, u, v[1], v[NR], NR, goal
          printf "%s: %s (%s-%s) %s over %d runs\n", name, m, v[1], v[NR], unit, NR }'
}

stop_program() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Milliseconds from spawning the program to the MapNotify of its window
# that bypasses the window manager, once per run.
start_time() {
  "$build/bench/ui/map_timer" 20 "$@" 2>/dev/null
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# quorconf-lite logged in as USER with 10 contacts added through the tool
# bar; prints its pid in LOGGED_IN.
log_in_with_contacts() {
  local user=$1 login main i
  launch LOGGED_IN "$build/ui/quorconf-lite" >/dev/null 2>&1
  login=$(unmanaged_window_of "$LOGGED_IN")
  click "$login" 450 60
  type_text "$login" "$user"
  key "$login" Tab
  type_text "$login" secret
  key "$login" Return
  main=$(window_of "$LOGGED_IN" "^Quor - $user\$" 15)
  for i in $(seq 0 9); do
    click "$main" 270 150 # "Add user"
    dialog=$(window_of "$LOGGED_IN" '^Add user$')
    key "$dialog" ctrl+a
    type_text "$dialog" "user7$i"
    key "$dialog" Tab
    key "$dialog" ctrl+a
    type_text "$dialog" "$registrar"
    key "$dialog" Return
    wait_window_gone "$dialog"
  done
}

desktop_start

lite=() full=() ref=()
for _ in $(seq "$runs"); do
  lite+=("$(start_time "$build/ui/quorconf-lite")")
  [ -z "$mariadb" ] || full+=("$(start_time "$build/ui/quorconf")")
  ref+=("$(start_time "$reference")")
done
summary ui.start_to_login_mapped.lite "<=300" "start to login window mapped, quorconf-lite" ms "${lite[@]}"
[ -z "$mariadb" ] || summary ui.start_to_login_mapped.directory "<=300" "start to login window mapped, quorconf" ms "${full[@]}"
summary ui.start_to_window_mapped.reference - "start to window mapped, reference" ms "${ref[@]}"

memory=() cpu=() refmemory=() refcpu=()
ticks=$(getconf CLK_TCK)
# Idle means no CPU the clock can see: at most one tick over the 10 s.
idle=$((1000 / ticks))
# Appends process $1's RSS in MiB, 2 s after it settled, to the array named
# $2, and the CPU it takes over the next 10 s, in ms, to the one named $3.
measure_idle() {
  local pid=$1 before
  local -n rss_mib=$2 cpu_ms=$3
  sleep 2
  rss_mib+=("$(($(rss_kib "$pid") / 1024))")
  before=$(cpu_ticks "$pid")
  sleep 10
  cpu_ms+=("$(( ($(cpu_ticks "$pid") - before) * 1000 / ticks ))")
}

for run in $(seq 3); do
  log_in_with_contacts "user7$run"
  measure_idle "$LOGGED_IN" memory cpu
  stop_program "$LOGGED_IN"

  launch pid "$reference" >/dev/null 2>&1
  unmanaged_window_of "$pid" >/dev/null
  measure_idle "$pid" refmemory refcpu
  stop_program "$pid"
  echo "run $run: quorconf-lite ${memory[-1]} MiB, ${cpu[-1]} ms CPU; reference ${refmemory[-1]} MiB, ${refcpu[-1]} ms CPU"
done
summary ui.rss.lite_10_contacts "<=60" "RSS, quorconf-lite logged in with 10 contacts" MiB "${memory[@]}"
summary ui.rss.reference - "RSS, reference window" MiB "${refmemory[@]}"
summary ui.idle_cpu_10s.lite "<=$idle" "CPU over 10 s idle, quorconf-lite main window" "ms CPU" "${cpu[@]}"
summary ui.idle_cpu_10s.reference - "CPU over 10 s idle, reference window" "ms CPU" "${refcpu[@]}"
