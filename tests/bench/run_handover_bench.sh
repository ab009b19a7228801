#!/usr/bin/env bash
# Runs the hand-over benchmark over each program given (contexts, host threads): CPU and wall time
# per round trip, then, with valgrind, instructions per round trip from callgrind (a run of N round
# trips less one of none, so the start-up drops out).
# usage: run_handover_bench.sh <bench_handover> [<bench_handover_threads>]
set -euo pipefail
for b in "$@"; do "$b"; done
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: no instruction counts"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=20000
names=("queue ping-pong" "binary semaphore to a higher-priority taker"
       "task notification to a higher-priority task" "event group round trip")
for b in "$@"; do
  echo "instructions per round trip (callgrind), $(basename "$b"):"
  for c in 0 1 2 3; do
    for k in "$n" 0; do
      valgrind --tool=callgrind --callgrind-out-file="$tmp/c$k" "$b" --one "$c" "$k" >/dev/null 2>&1
    done
    awk -v l="${names[$c]}" -v n="$n" '/^summary:/ {ir[FILENAME] = $2}
         END { printf "  %-46s %8.0f\n", l, (ir[ARGV[1]] - ir[ARGV[2]]) / n }' "$tmp/c$n" "$tmp/c0"
  done
done
