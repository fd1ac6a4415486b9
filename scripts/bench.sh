#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table of their figures
# against the goals. Benchmarks are the scripts CMake writes into
# <build>/bench/list (bench/README.md); each prints FIGURE lines.
#
#   scripts/bench.sh              every benchmark
#   scripts/bench.sh media_bench  only the ones named
#
# Logs go to <build>/run/bench-logs/<time>/. Whatever service a benchmark
# leaves running under <build>/run (kamailio, PulseAudio) is stopped after it.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${QUOR_BUILD_DIR:-build}
bash scripts/build.sh >/dev/null || { echo "bench.sh: the build failed" >&2; exit 1; }
build=$(cd "$build" && pwd)
list="$build/bench/list"
logs="$build/run/bench-logs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"
# SIP and media of the phones under test stay on loopback.
export QUOR_LOCAL_ADDRESS=127.0.0.1

# Stops the services whose pid files appeared under <build>/run after the stamp.
stop_leftovers() {
  local stamp=$1 pidfile dir
  while IFS= read -r pidfile; do
    dir=$(dirname "$pidfile")
    case "$(basename "$pidfile")" in
      kamailio.pid) timeout 30 "$root/scripts/services/kamailio.sh" stop "$dir" >/dev/null 2>&1 ;;
      pulseaudio.pid) timeout 30 "$root/scripts/services/pulseaudio.sh" stop "$dir" >/dev/null 2>&1 ;;
      *) continue ;;
    esac
    echo "bench.sh: stopped a service left running in $dir" >&2
  done < <(find "$build/run" -name '*.pid' -newer "$stamp" 2>/dev/null)
}

failed=()
for script in "$list"/*.sh; do
  name=$(basename "$script" .sh)
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  echo "running $name (log $logs/$name.log)"
  stamp="$logs/.$name.stamp"
  touch "$stamp"
  if ! sh "$script" >"$logs/$name.log" 2>&1; then
    failed+=("$name")
  fi
  stop_leftovers "$stamp"
  rm -f "$stamp"
  grep '^FIGURE ' "$logs/$name.log" | sed "s/^FIGURE /$name /" >>"$logs/figures.txt"
done

echo
touch "$logs/figures.txt"
awk '
  # A goal "min>=100" is judged on the smallest run, any other on the median;
  # a figure of no runs measured nothing and misses its goal. A value ">=N"
  # is a lower bound: the benchmark ran out of levels before it failed.
  function met(median, min, runs, goal,   v, op, g) {
    if (goal == "-") return "-"
    if (runs == 0) return "MISSED"
    v = median
    if (goal ~ /^min/) { v = min; goal = substr(goal, 4) }
    sub(/^>=/, "", v)
    op = goal; sub(/[0-9.].*$/, "", op); g = substr(goal, length(op) + 1) + 0
    v += 0
    if ((op == "<=" && v <= g) || (op == "<" && v < g) || (op == ">=" && v >= g) || (op == ">" && v > g))
      return "met"
    return "MISSED"
  }
  BEGIN { printf "%-20s %-42s %-34s %-9s %s\n", "benchmark", "figure", "median (min-max) over N runs", "goal", "" }
  {
    # bench name median unit min max runs goal <goal>
    value = sprintf("%s %s (%s-%s) over %s", $3, $4, $5, $6, $7)
    gsub(/>=/, "≥", value)
    printf "%-20s %-42s %-34s %-9s %s\n", $1, $2, value, $9, met($3, $5, $7, $9)
  }' "$logs/figures.txt" | tee "$logs/table.txt"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "failed: ${failed[*]} (see their logs in $logs)"
  exit 1
fi
