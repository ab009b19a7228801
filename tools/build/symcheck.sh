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
# The object is a relocatable object, or fwlink.sh's firmware object (a linker script whose INPUT
# names the objects): its symbols are then those of the objects it names, taken together.
set -euo pipefail
listing=
if [ "$1" = --symbols ]; then
  listing=$2
  shift 2
fi
obj=$1 redirect=$2 forbidden=$3 mode=${4:-}
symbols() {
  if [ -n "$listing" ]; then
    cat "$listing"
    return
  fi
  local header=
  read -r -N 4 header <"$obj" || true
  if [ "$header" = $'\x7fELF' ]; then
    nm "$obj"
    return
  fi
  # The objects of the script's INPUT, as one: a name that one uses and another defines is neither's.
  local objects=()
  mapfile -t objects < <(sed -n 's/^ *"\(.*\)"$/\1/p' "$obj")
  if [ ${#objects[@]} -eq 0 ]; then
    echo "symcheck: $obj is neither an object nor a firmware object's list of objects" >&2
    return 1
  fi
  nm "${objects[@]}" | awk 'NF == 3 { if ($2 ~ /^[A-Zui]$/) defined[$3] = 1; print; next }
    NF == 2 { used[$2] = $1 }
    END { for (s in used) if (!(s in defined)) print used[s], s }'
}
# One pass over the lists and the symbols: "refs NAME", "ops NAME" and "missing NAME" lines, one a
# finding of the checks above.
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
  }' "$redirect" "$forbidden" -)
if [ -z "$findings" ]; then exit 0; fi
findings=$(sort -u <<<"$findings")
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
