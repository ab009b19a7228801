#!/usr/bin/env bash
# Fails when a firmware object still references glibc's allocator, stdio, abort or assert hook,
# refers to a redirected name (fw_<name>) that it does not define itself (nothing on the host side
# supplies those, so such a call could only end up in glibc), or still defines an operator new or
# delete under its own name (one that redirect.list lacks, as a new size_t spelling would be): the
# whole program would then take the firmware's operator and glibc's counterpart, or the reverse.
# usage: symcheck.sh [--symbols <listing>] <object> <redirect.list> <forbidden.list> [--runtime-from-host]
# --symbols takes the object's symbols from a listing in nm's format (fwlink.sh's, made from the
# objects it linked) instead of reading the object. --runtime-from-host skips the last check, for
# build probes whose test program supplies the allocator (to count its calls).
set -euo pipefail
listing=
if [ "$1" = --symbols ]; then
  listing=$2
  shift 2
fi
obj=$1 redirect=$2 forbidden=$3 mode=${4:-}
symbols() { if [ -n "$listing" ]; then cat "$listing"; else nm "$obj"; fi; }
# One pass over the lists and the symbols: "refs NAME", "ops NAME" and "missing NAME" lines, one a
# finding of the checks above, in that order.
findings=$(symbols | awk -v runtime_from_host="$mode" '
  FILENAME != "-" && ($0 ~ /^[ \t]*(#|$)/) { next }
  FILENAME == ARGV[1] { listed[$1] = 1; if ($2 != "platform") own["fw_" $1] = 1; next }
  FILENAME == ARGV[2] { listed[$1] = 1; next }
  NF == 2 { name = $2; sub(/@.*/, "", name); used[name] = 1; next }
  NF == 3 && $2 ~ /^[A-Z]$/ && $3 ~ /^_Z(nw|na|dl|da)[A-Za-z]/ { ops[$3] = 1 }
  END {
    for (s in used) if ((s in listed) && s != "main") print "refs", s
    for (s in ops) print "ops", s
    if (runtime_from_host != "--runtime-from-host") for (s in used) if (s in own) print "missing", s
  }' "$redirect" "$forbidden" - | sort -u)
report() {  # KIND MESSAGE: fails with the findings of KIND, if any
  local names
  names=$(awk -v kind="$1" '$1 == kind {print $2}' <<<"$findings")
  if [ -n "$names" ]; then
    echo "symcheck: $obj $2" >&2
    sed 's/^fw_//; s/^/  /' <<<"$names" >&2
    exit 1
  fi
}
report refs "references host C library symbols that belong to the firmware:"
report ops "defines allocator operators that are not redirected (add them to redirect.list):"
report missing "calls C library functions the firmware does not define:"
