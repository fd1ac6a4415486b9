#!/usr/bin/env bash
# Figures of the programs under a virtual X display, each against a
# reference window of the same kind without the phone:
#   1. start of the shipped quorconf-lite and quorconf to the X server's
#      MapNotify of their login window (map_timer), with no window manager,
#      after one start of each to warm the caches; the programs take turns
#      in every round and the figure is each round's time over the
#      reference's of the same round, so a machine that others load at
#      the same time slows both sides of a ratio alike;
#   2. private dirty memory (the pages it wrote itself) of the real
#      quorconf-lite logged in with 10 contacts added through
#      the tool bar, under openbox, over the reference's; its RSS beside it;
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

build=$(realpath "$1") port=$2 mariadb=${3:-} runs=${4:-15}
registrar=127.0.0.1:$port
reference=$build/bench/ui/reference_window
export QUOR_LOCAL_ADDRESS=127.0.0.1 defaultRegistrarAddress=$registrar
if [ -n "$mariadb" ]; then
  export directoryHost=127.0.0.1 directoryPort
  directoryPort=$(cat "$mariadb/data/listen.port")
fi
cd "$build"

# summary FIGURE GOAL NAME UNIT VALUES...: the FIGURE line (GOAL such as
# "<=1.3" or "-"), then "NAME: median (min-max) UNIT over N runs".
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
# Pages the process wrote itself (heap, stacks, relocated data). Its clean
# pages count as private only while no other process maps the same file, so
# they vary with whatever else runs.
private_kib() { awk '/^Private_Dirty:/ {print $2}' "/proc/$1/smaps_rollup"; }
# ratios A B: A[i] / B[i] for each i of the arrays named A and B, one a line.
ratios() {
  local -n over=$1 under=$2
  local i
  for i in "${!over[@]}"; do awk -v a="${over[$i]}" -v b="${under[$i]}" 'BEGIN { printf "%.3f\n", a / b }'; done
}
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

programs=("$build/ui/quorconf-lite" "$reference")
[ -z "$mariadb" ] || programs+=("$build/ui/quorconf")
for program in "${programs[@]}"; do start_time "$program" >/dev/null || true; done
lite=() full=() ref=()
# Round r starts with program r mod n, so that none always comes first.
for round in $(seq 0 $((runs - 1))); do
  for turn in $(seq 0 $((${#programs[@]} - 1))); do
    program=${programs[$(((round + turn) % ${#programs[@]}))]}
    case $program in
      "$reference") ref+=("$(start_time "$program")") ;;
      */quorconf-lite) lite+=("$(start_time "$program")") ;;
      *) full+=("$(start_time "$program")") ;;
    esac
  done
done
summary ui.start_to_login_mapped.lite_per_reference "<=1.3" "start to login window mapped, quorconf-lite over the reference in the same round" x $(ratios lite ref)
[ -z "$mariadb" ] || summary ui.start_to_login_mapped.directory_per_reference "<=1.3" "start to login window mapped, quorconf over the reference in the same round" x $(ratios full ref)
summary ui.start_to_login_mapped.lite - "start to login window mapped, quorconf-lite" ms "${lite[@]}"
[ -z "$mariadb" ] || summary ui.start_to_login_mapped.directory - "start to login window mapped, quorconf" ms "${full[@]}"
summary ui.start_to_window_mapped.reference - "start to window mapped, reference" ms "${ref[@]}"

desktop_start

memory=() private=() cpu=() refmemory=() refprivate=() refcpu=()
ticks=$(getconf CLK_TCK)
# Idle means no CPU the clock can see: at most one tick over the 10 s.
idle=$((1000 / ticks))
# Appends process $1's RSS and private memory in MiB, 2 s after it settled,
# to the arrays named $2 and $3, and the CPU it takes over the next 10 s, in
# ms, to the one named $4.
measure_idle() {
  local pid=$1 before
  local -n rss_mib=$2 private_mib=$3 cpu_ms=$4
  sleep 2
  rss_mib+=("$(awk -v k="$(rss_kib "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')")
  private_mib+=("$(awk -v k="$(private_kib "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')")
  before=$(cpu_ticks "$pid")
  sleep 10
  cpu_ms+=("$(( ($(cpu_ticks "$pid") - before) * 1000 / ticks ))")
}

for run in $(seq 3); do
  log_in_with_contacts "user7$run"
  measure_idle "$LOGGED_IN" memory private cpu
  stop_program "$LOGGED_IN"

  launch pid "$reference" >/dev/null 2>&1
  unmanaged_window_of "$pid" >/dev/null
  measure_idle "$pid" refmemory refprivate refcpu
  stop_program "$pid"
  echo "run $run: quorconf-lite RSS ${memory[-1]} MiB, private ${private[-1]} MiB, ${cpu[-1]} ms CPU;" \
    "reference RSS ${refmemory[-1]} MiB, private ${refprivate[-1]} MiB, ${refcpu[-1]} ms CPU"
done
summary ui.private.lite_10_contacts_per_reference "<=3.1" "private memory, quorconf-lite logged in with 10 contacts over the reference's" x $(ratios private refprivate)
summary ui.private.lite_10_contacts - "private memory, quorconf-lite logged in with 10 contacts" MiB "${private[@]}"
summary ui.private.reference - "private memory, reference window" MiB "${refprivate[@]}"
summary ui.rss.lite_10_contacts - "RSS, quorconf-lite logged in with 10 contacts" MiB "${memory[@]}"
summary ui.rss.reference - "RSS, reference window" MiB "${refmemory[@]}"
summary ui.idle_cpu_10s.lite "<=$idle" "CPU over 10 s idle, quorconf-lite main window" "ms CPU" "${cpu[@]}"
summary ui.idle_cpu_10s.reference - "CPU over 10 s idle, reference window" "ms CPU" "${refcpu[@]}"
