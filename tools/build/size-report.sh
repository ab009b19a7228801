#!/usr/bin/env bash
# Size report of the Cortex-M4F firmware object: text, data and bss in bytes, and what the
# platform (RTOS, vendor kits) still has to supply at the final link.
set -euo pipefail
obj=$1
echo "cm4 firmware size report ($obj):"
arm-none-eabi-size -A "$obj" | awk '
  /^\.text|^\.rodata|^\.init_array|^\.fini_array|^\.ARM\.exidx|^\.ARM\.extab/ {text+=$2}
  /^\.data/ {data+=$2}
  /^\.bss|^COMMON/ {bss+=$2}
  END {printf "   text    data     bss\n%7d %7d %7d\n", text, data, bss}'
echo "undefined symbols left for the platform: $(arm-none-eabi-nm -u "$obj" | wc -l)"
