#!/usr/bin/env bash
# Fails when the Cortex-M4F firmware object leaves a symbol undefined that the platform does not
# supply: the relocatable link alone accepts any undefined name, so a firmware call into the host
# platform (or a function nobody wrote) would only show at the real link on the chip.
# usage: linkcheck.sh <object> <platform.list> [stamp]   (NM overrides arm-none-eabi-nm)
set -euo pipefail
obj=$1 list=$2 stamp=${3:-}
nm=${NM:-arm-none-eabi-nm}
bad=$("$nm" -u "$obj" | awk '{print $NF}' | sort -u |
  grep -v -x -E -f <(grep -v -E '^\s*(#|$)' "$list") || true)
if [ -n "$bad" ]; then
  echo "linkcheck: $obj leaves symbols undefined that the platform does not supply ($list):" >&2
  echo "$bad" | sed 's/^/  /' >&2
  exit 1
fi
if [ -n "$stamp" ]; then touch "$stamp"; fi
