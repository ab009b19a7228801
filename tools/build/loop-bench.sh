#!/usr/bin/env bash
# Times the edit-run loop as a developer meets it: from starting tools/run-firmware to the first answer
# of `mainctl shell -c help`, RUNS times with nothing changed, then RUNS times after a one-line edit of
# FILE (a new line appended, so each run compiles it anew; the file is put back at the end). Prints each
# run, then min, median and max of each kind, the steps of the last edit's build (from ninja's log) and
# the machine's load (uptime), which the figures depend on.
# usage: tools/build/loop-bench.sh [--runs N] [--edit FILE]
# The firmware must not be running already (its sockets would be in use); TOVI_PRESET as for the
# launchers.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=5 file=applications/services/input/input.cpp
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --edit) file=$2; shift 2 ;;
    *) echo "usage: tools/build/loop-bench.sh [--runs N] [--edit FILE]" >&2; exit 2 ;;
  esac
done
cd "$top"
preset=${TOVI_PRESET:-host}
mainctl="build/$preset/tools/main_controller/mainctl"
saved=$(mktemp)
cp -p "$file" "$saved"
firmware=
finish() {
  if [ -n "$firmware" ]; then kill -TERM "$firmware" 2>/dev/null || true; wait "$firmware" 2>/dev/null || true; fi
  cp -p "$saved" "$file" && rm -f "$saved"
}
trap finish EXIT
trap 'exit 130' INT TERM

# One run: starts the firmware, asks its shell until it answers, stops it; prints the seconds.
run_once() {
  local start end
  start=$EPOCHREALTIME
  tools/run-firmware >/dev/null 2>"$saved.err" &
  firmware=$!
  until "$mainctl" shell -c help >/dev/null 2>&1; do
    if ! kill -0 "$firmware" 2>/dev/null; then
      echo "loop-bench: tools/run-firmware ended before its shell answered:" >&2
      cat "$saved.err" >&2
      exit 1
    fi
    sleep 0.01
  done
  end=$EPOCHREALTIME
  kill -TERM "$firmware"
  wait "$firmware" || true
  firmware=
  rm -f "$saved.err"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}
summary() {  # NAME SECONDS...
  local name=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v name="$name" '{ t[NR] = $1 }
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%s: median %.2f s, min %.2f s, max %.2f s (%d runs)\n", name, m, t[1], t[NR], NR }'
}

# The first run builds whatever is out of date and is not counted.
echo "loop-bench: a first run to bring the build up to date (not counted)" >&2
run_once >/dev/null
restart=() edit=()
for i in $(seq "$runs"); do
  restart+=("$(run_once)")
  echo "nothing changed, run $i: ${restart[-1]} s"
done
log="build/$preset/.ninja_log"
for i in $(seq "$runs"); do
  cp -p "$saved" "$file"
  echo "__attribute__((used)) static int loop_bench_edit_$i = $RANDOM;" >>"$file"
  logged=$(wc -l <"$log")
  edit+=("$(run_once)")
  echo "one-line edit of $file, run $i: ${edit[-1]} s"
done
summary "restart with nothing changed" "${restart[@]}"
summary "one-line edit and restart" "${edit[@]}"
# The last build's steps: ninja's log gives each step's start and end in ms from the build's start.
echo "steps of the last edit's build (start and end, seconds from the build's start):"
awk -v from="$logged" 'NR > from && $4 !~ /^\// { printf "  %5.2f %5.2f %s\n", $1 / 1000, $2 / 1000, $4 }' "$log"
uptime
