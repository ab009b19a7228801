#!/usr/bin/env bash
# Builds one firmware object for the host platform:
#  1. links the firmware's objects into one relocatable object (ld -r);
#  2. renames the firmware's own template and inline instantiations (weak and unique C++ symbols),
#     so the final link cannot merge them with the host's copies; the vtable, VTT and type info of a
#     class whose virtual functions the firmware defines out of line keep their names (only the
#     object defining the class's key function emits them, so no host copy exists to merge with, and
#     host code that constructs such a class finds them by their own names);
#  3. redirects the allocator, stdio, abort and the assert hook to the firmware's implementations
#     (fw_<name>), as listed in redirect.list;
#  4. checks that nothing of glibc's allocator or stdio is still referenced, and that the firmware
#     defines every redirected name it uses (symcheck.sh).
# usage: fwlink.sh [--runtime-from-host] <out.o> <redirect.list> <forbidden.list> <objects...>
set -euo pipefail
mode=
if [ "$1" = "--runtime-from-host" ]; then
  mode=$1
  shift
fi
out=$1 redirect=$2 forbidden=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
tmp="$out.tmp.d"
rm -rf "$tmp" && mkdir -p "$tmp"
# The ELF class of the inputs (the host32 build's or the native one's) gives the linker's emulation.
case $(od -An -tx1 -j4 -N1 "$1" | tr -d ' ') in
  01) emulation=elf_i386 ;;
  02) emulation=elf_x86_64 ;;
  *) echo "fwlink: $1 is not an ELF object" >&2; exit 1 ;;
esac
ld -m "$emulation" -r -o "$tmp/raw.o" "$@"
# Classes with a key function in the firmware: a vtable whose relocations name a member function of
# that very class that the firmware defines strongly (a virtual function defined out of line; an
# inherited base's function does not count, a template deriving from that base may be the host's
# too). Their vtable (_ZTV), VTT (_ZTT) and type info (_ZTI, _ZTS) keep their names.
nm --defined-only "$tmp/raw.o" | awk '$2=="T" {print $3}' | sort -u > "$tmp/strong"
readelf -r -W "$tmp/raw.o" | awk -v strong="$tmp/strong" '
  BEGIN { while ((getline s < strong) > 0) defined[s] = 1 }
  /^Relocation section/ {
    cls = ""
    if (match($3, /\._ZTV[^'"'"']*/)) {
      cls = substr($3, RSTART + 5, RLENGTH - 5)
      # members of N...E (a nested name) are _ZN[K]..., of a plain name _ZN[K]<name>
      member = cls ~ /^N/ ? substr(cls, 2, length(cls) - 2) : cls
    }
    next
  }
  cls != "" && ($5 in defined) && substr($5, 1, 3) == "_ZN" {
    name = substr($5, 4)
    sub(/^[rVK]+/, "", name)  # the member function'"'"'s own qualifiers (const and kin)
    if (index(name, member) == 1) { print cls; cls = "" }
  }' | sort -u |
  awk '{print "_ZTV" $1; print "_ZTT" $1; print "_ZTI" $1; print "_ZTS" $1}' > "$tmp/keep"
{
  # own instantiations: weak (W/V) and GNU-unique (u) definitions with C++ names
  nm --defined-only "$tmp/raw.o" | awk '($2=="W"||$2=="V"||$2=="u") && $3 ~ /^_Z/ {print $3, "__fw" $3}'
  # COMDAT group signatures (e.g. the C5/D5 names of constructor groups) are not always the name of
  # a member: rename them too, or the linker drops the firmware's group as a duplicate of the host's
  readelf -g -W "$tmp/raw.o" | sed -n 's/^COMDAT group section.*\[\(_Z[^]]*\)\] contains.*/\1/p' |
    awk '{print $1, "__fw" $1}'
} | awk -v keep="$tmp/keep" 'BEGIN { while ((getline k < keep) > 0) kept[k] = 1 } !($1 in kept)' \
  > "$tmp/renamed"
{
  cat "$tmp/renamed"
  grep -v -E '^\s*(#|$)' "$redirect" | awk '{print $1, "fw_" $1}'
} | sort -u -k1,1 > "$tmp/syms"
objcopy --redefine-syms="$tmp/syms" "$tmp/raw.o" "$tmp/fw.o"
"$here/symcheck.sh" "$tmp/fw.o" "$redirect" "$forbidden" $mode
mv "$tmp/fw.o" "$out"
rm -rf "$tmp"
