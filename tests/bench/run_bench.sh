#!/usr/bin/env bash
# Runs the core runtime's benchmarks: wall times, then (with valgrind) instructions per operation.
# usage: run_bench.sh <bench_heap> <bench_format>
set -euo pipefail
heap=$1 format=$2
"$heap"
"$format"
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: no instruction counts"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# instructions inside one function (and what it calls), per operation
count() {  # <label> <fn> <ops> <cmd...>
  local label=$1 fn=$2 ops=$3
  shift 3
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --toggle-collect="$fn" "$@" >/dev/null 2>&1
  local ir
  ir=$(awk '/^summary:/ {print $2}' "$tmp/out")
  awk -v l="$label" -v ir="$ir" -v n="$ops" 'BEGIN { printf "%-44s %8.0f instructions\n", l, ir / n }'
}
count "firmware heap, per malloc+free pair:" run_pairs_fw 20000 "$heap" fw 20000
# The simulator's share of it: what the heap's calls into the simulated core and kernel cost (the
# interrupt check and the scheduler lock), from a run of 20000 pairs less one of none.
sim_share() {
  local n ir
  for n in 20000 0; do
    valgrind --tool=callgrind --callgrind-out-file="$tmp/sim$n" --toggle-collect=__get_IPSR \
      --toggle-collect=vTaskSuspendAll --toggle-collect=xTaskResumeAll \
      --toggle-collect=xTaskGetCurrentTaskHandle "$heap" fw "$n" >/dev/null 2>&1
  done
  awk '/^summary:/ {ir[FILENAME] = $2}
       END { printf "%-44s %8.0f instructions\n", "  of which the simulator (IPSR, suspend-all):",
             (ir[ARGV[1]] - ir[ARGV[2]]) / 20000 }' "$tmp/sim20000" "$tmp/sim0"
}
sim_share
count "glibc heap, per malloc+memset+free:" run_pairs_glibc 20000 "$heap" glibc 20000
count "firmware snprintf(\"%d %s %08lX\"):" run_format_fw 20000 "$format" fw 20000
count "glibc snprintf(\"%d %s %08lX\"):" run_format_glibc 20000 "$format" glibc 20000
