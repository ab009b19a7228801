#!/usr/bin/env bash
# Fails when a firmware object still references glibc's allocator, stdio, abort or assert hook,
# refers to a redirected name (fw_<name>) that it does not define itself (nothing on the host side
# supplies those, so such a call could only end up in glibc), or still defines an operator new or
# delete under its own name (one that redirect.list lacks, as a new size_t spelling would be): the
# whole program would then take the firmware's operator and glibc's counterpart, or the reverse.
# usage: symcheck.sh <object> <redirect.list> <forbidden.list> [--runtime-from-host]
# --runtime-from-host skips the second check, for build probes whose test program supplies the
# allocator (to count its calls).
set -euo pipefail
obj=$1 redirect=$2 forbidden=$3 mode=${4:-}
undefined=$(nm -u "$obj" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
names() { grep -h -v -E '^\s*(#|$)' "$@"; }
bad=$(echo "$undefined" |
  grep -x -F -f <(names "$redirect" "$forbidden" | awk '{print $1}' | grep -v -x main) || true)
if [ -n "$bad" ]; then
  echo "symcheck: $obj references host C library symbols that belong to the firmware:" >&2
  echo "$bad" | sed 's/^/  /' >&2
  exit 1
fi
unprefixed=$(nm --defined-only "$obj" | awk '$2 ~ /^[A-Z]$/ && $3 ~ /^_Z(nw|na|dl|da)[A-Za-z]/ {print $3}' | sort -u)
if [ -n "$unprefixed" ]; then
  echo "symcheck: $obj defines allocator operators that are not redirected (add them to redirect.list):" >&2
  echo "$unprefixed" | sed 's/^/  /' >&2
  exit 1
fi
if [ "$mode" != "--runtime-from-host" ]; then
  missing=$(echo "$undefined" |
    grep -x -F -f <(names "$redirect" | awk '$2 != "platform" {print "fw_" $1}') || true)
  if [ -n "$missing" ]; then
    echo "symcheck: $obj calls C library functions the firmware does not define:" >&2
    echo "$missing" | sed 's/^fw_/  /' >&2
    exit 1
  fi
fi
