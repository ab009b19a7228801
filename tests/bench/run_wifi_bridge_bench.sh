#!/usr/bin/env bash
# Wi-Fi through the main controller, in real time (watched, never asserted): the firmware's TAP
# device (the network behind its access point) in one network namespace, `mainctl wifi bridge`'s TAP
# in another, as the namespace tests set them up. Prints the ping round trip and the TCP throughput
# (iperf3) out of the main controller's namespace and back.
# usage: run_wifi_bridge_bench.sh <firmware> <mainctl> [seconds per iperf3 run]
# Needs root, /dev/net/tun, ip, ping and iperf3 (tools/setup/setup.sh installs them).
set -euo pipefail
firmware=$1 mainctl=$2 seconds=${3:-10}
for tool in ip ping iperf3; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench_wifi_bridge: $tool is not installed (tools/setup/setup.sh installs it)" >&2
    exit 1
  fi
done
if [ "$(id -u)" != 0 ] || [ ! -w /dev/net/tun ]; then
  echo "bench_wifi_bridge: needs root and /dev/net/tun" >&2
  exit 1
fi

ap=tovi-bench-ap-$$ mc=tovi-bench-mc-$$ air=air$$ tap=mc$$
dir=$(mktemp -d /tmp/bench_wifi_bridge_XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ap" 2>/dev/null || true
  ip netns del "$mc" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# Waits up to $3 seconds for text $2 in file $1.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench_wifi_bridge: no \"$2\" in $1 after $3 s" >&2
  return 1
}

ip netns add "$ap"
ip netns add "$mc"
"$firmware" --tap "$air" --link "$dir/link.sock" --control "$dir/control.sock" \
  --flash-dir "$dir/flash" >"$dir/fw.out" 2>"$dir/fw.err" &
pids+=($!)
wait_for "$dir/fw.err" "tap device: $air" 60
ip link set "$air" netns "$ap"
ip -n "$ap" link set lo up
ip -n "$ap" link set "$air" up
wait_for "$dir/fw.out" "Initial sync failed" 60
"$mainctl" --link "$dir/link.sock" wifi init >/dev/null
"$mainctl" --link "$dir/link.sock" wifi connect ToviHome tovi-passphrase >/dev/null
"$mainctl" --link "$dir/link.sock" wifi bridge "$tap" >"$dir/bridge.out" 2>"$dir/bridge.err" &
pids+=($!)
wait_for "$dir/bridge.out" "bridge: $tap" 30
ip link set "$tap" netns "$mc"
ip -n "$mc" link set lo up
ip -n "$mc" addr add 192.0.2.2/24 dev "$tap"
ip -n "$mc" link set "$tap" up
ip -n "$ap" addr add 192.0.2.1/24 dev "$air"
for ((i = 0; i < 40; i++)); do
  ip netns exec "$mc" ping -c 1 -W 1 192.0.2.1 >/dev/null 2>&1 && break
done

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "Wi-Fi bridged through the main controller, real time (load average $(load)):"
ip netns exec "$mc" ping -q -c 50 -i 0.1 192.0.2.1 | awk -F'[/ ]' '/^rtt/ {
  printf "  ping round trip: min %s ms, avg %s ms, max %s ms\n", $7, $8, $9 }'
ip netns exec "$ap" iperf3 -s -D -I "$dir/iperf3.pid" -B 192.0.2.1 >/dev/null
sleep 0.5
pids+=("$(cat "$dir/iperf3.pid")")
tcp() {  # <label> <iperf3 options...>
  local label=$1
  shift
  ip netns exec "$mc" iperf3 -c 192.0.2.1 -t "$seconds" -f k "$@" 2>&1 | awk -v l="$label" '
    /receiver$/ { for (i = 1; i < NF; i++) if ($(i + 1) == "Kbits/sec") rate = $i }
    END { if (rate == "") printf "  %s: no result\n", l;
          else printf "  TCP %s: %.0f kbit/s (%.1f%% of the line'"'"'s 8 956 kbit/s payload)\n", l, rate, 100 * rate / 8956 }'
}
tcp "out of the main controller" 
tcp "back to the main controller" -R
echo "  (load average $(load))"
