#!/usr/bin/env bash
# Fails when an object still references glibc's allocator, stdio, abort or assert hook.
# usage: symcheck.sh <object> <redirect.list> <forbidden.list>
set -euo pipefail
obj=$1 redirect=$2 forbidden=$3
bad=$(nm -u "$obj" | awk '{print $NF}' | sed 's/@.*//' | sort -u |
  grep -x -F -f <(grep -h -v -E '^\s*(#|$)' "$redirect" "$forbidden" | awk '{print $1}' | grep -v -x main) || true)
if [ -n "$bad" ]; then
  echo "symcheck: $obj references host C library symbols that belong to the firmware:" >&2
  echo "$bad" | sed 's/^/  /' >&2
  exit 1
fi
