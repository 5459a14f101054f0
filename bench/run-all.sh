#!/usr/bin/env bash
# Runs every timing program of bench/ on an optimised build and prints the
# machine, each program's output and, at the end, a table of every figure
# next to its limit (the table bench/README.md keeps). About 7.5 minutes on
# two cores; most of it is the 255-panel line at 9600 baud (~44 s a pass).
#
#   bench/run-all.sh [BUILD_DIR]        (default: build/release-bench)
#
# The build directory is configured (RelWithDebInfo, no tests) when it has
# no cache yet, and the bench targets are built with two jobs. The whole
# output also goes to BUILD_DIR/bench-results.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release-bench}
case $build in /*) ;; *) build=$PWD/$build ;; esac
targets=(bench_frames bench_analysis bench_pass bench_alarm bench_load bench_tree bench_storm bench_configurator)

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVATH_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
bin=$build/bin
results=$build/bench-results.txt

run() {
  echo
  echo "\$ ${*/#$bin\//}"
  "$@" || echo "(exit status $?)"
}

{
  echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit:  $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(
    git -C "$root" diff --quiet HEAD -- 2>/dev/null || echo ' (with uncommitted changes)')"
  echo "build:   $(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" | cut -d= -f2)"
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(
    awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory, Linux $(uname -r)"
  echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the start"

  # Micro figures: the frame functions and the analysis of one reply.
  run "$bin/bench_frames" --benchmark_min_time=0.2
  run "$bin/bench_analysis" --benchmark_min_time=0.5

  # Pass time of 1, 16 and 255 answering panels at 9600 and 115200 baud.
  for baud in 9600 115200; do
    run "$bin/bench_pass" --panels 1 --baud $baud --passes 10
    run "$bin/bench_pass" --panels 16 --baud $baud --passes 5
  done
  run "$bin/bench_pass" --panels 255 --baud 115200 --passes 3
  run "$bin/bench_pass" --panels 255 --baud 9600 --passes 2

  # Simulator alarm -> journal row.
  run "$bin/bench_alarm" --panels 1 --baud 9600 --alarms 200
  run "$bin/bench_alarm" --panels 1 --baud 115200 --alarms 200

  # Load of a full line, on a database file and in memory.
  run "$bin/bench_load" --runs 5
  run "$bin/bench_load" --runs 3 --memory

  # The configurator's tree of a full line: build, fill, save.
  run "$bin/bench_tree" --runs 5

  # A full line: CPU per pass and the journal in a storm.
  run "$bin/bench_storm"

  # Opening the configurator on a full line (offscreen).
  run "$bin/bench_configurator" --runs 3

  echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the end"
} 2>&1 | tee "$results"

# Every "figure:" line as a table row: figure | limit | what.
echo
echo "| figure | limit | what |"
echo "| ---: | ---: | --- |"
awk '/^figure:/ {
  what = $0; sub(/^[^(]*\(/, "", what); sub(/\)$/, "", what)
  printf "| %s %s | %s %s | %s |\n", $2, $3, $5, $6, what
}' "$results" | tee -a "$results"
