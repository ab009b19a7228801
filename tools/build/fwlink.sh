#!/usr/bin/env bash
# Builds one firmware object for the host platform:
#  1. renames each compiled object's own template and inline instantiations (weak and unique C++
#     symbols), so the final link cannot merge them with the host's copies, and redirects the
#     allocator, stdio, abort and the assert hook to the firmware's implementations (fw_<name>, as
#     listed in redirect.list): fwrename.sh and fwrename.awk, which say what keeps its name;
#  2. links the renamed objects into one relocatable object (ld -r);
#  3. checks that nothing of glibc's allocator or stdio is still referenced, and that the firmware
#     defines every redirected name it uses (symcheck.sh).
# Each object is renamed once, when it was compiled anew: the renamed copies and their symbols stay in
# <out.o>.d/, and the symbol check reads those symbols, so a relink after one edit renames one object.
# usage: fwlink.sh [--runtime-from-host] <out.o> <redirect.list> <forbidden.list> <objects...>
set -euo pipefail
mode=
if [ "$1" = "--runtime-from-host" ]; then
  mode=$1
  shift
fi
out=$1 redirect=$2 forbidden=$3
shift 3
# (A relink after one edit is mostly this script's own processes: it starts as few as it can.)
here=${BASH_SOURCE[0]%/*}
cache="$out.d"
tmp="$out.tmp.d"
if [ -e "$tmp" ]; then rm -rf "$tmp"; fi
mkdir -p "$tmp" "$cache"
# The ELF class of the inputs (the host32 build's or the native one's) gives the linker's emulation.
header=
read -r -N 5 header <"$1" || true
case $header in
  $'\x7fELF\x01') emulation=elf_i386 ;;
  $'\x7fELF\x02') emulation=elf_x86_64 ;;
  *) echo "fwlink: $1 is not an ELF object" >&2; exit 1 ;;
esac

# The renamed copies hold while the rules and the redirect list that made them do.
rules=$(cat "$here/fwlink.sh" "$here/fwrename.awk" "$redirect" | cksum)
stamp=
if [ -f "$cache/rules" ]; then read -r stamp <"$cache/rules"; fi
if [ "$stamp" != "$rules" ]; then
  rm -rf "$cache" && mkdir -p "$cache"
  echo "$rules" >"$cache/rules"
fi
renamed=() stale=() jobs=()
for o in "$@"; do
  case $o in /*) ;; *) o="$PWD/$o" ;; esac
  renamed+=("$cache$o")
  if [ ! "$cache$o" -nt "$o" ]; then
    stale+=("$o")
    jobs+=("$cache$o" "$o")
  fi
done
if [ ${#stale[@]} -gt 0 ]; then
  grep -v -E '^\s*(#|$)' "$redirect" | awk '{print $1, "fw_" $1}' >"$tmp/redirects"
  printf '%s\n' "${stale[@]}" | sed "s|^|$cache|; s|/[^/]*\$||" | sort -u | xargs mkdir -p
  readelf -s -r -g -W "${stale[@]}" |
    awk -v cache="$cache" -v first="${stale[0]}" -f "$here/fwrename.awk" "$tmp/redirects" -
  # shellcheck disable=SC2016 # $0 and $1 belong to the inner shell
  printf '%s\0' "${jobs[@]}" | xargs -0 -n 2 -P 4 \
    sh -c 'objcopy --redefine-syms="$0.map" "$1" "$0.new" && mv -f "$0.new" "$0"'
fi

# The linked object's symbols from the objects' own: every definition, and each name used but
# defined nowhere as undefined.
printf '%s.syms\n' "${renamed[@]}" | xargs cat |
  awk 'NF == 3 { if ($2 ~ /^[A-Zui]$/) defined[$3] = 1; print; next } { used[$2] = $1 }
       END { for (s in used) if (!(s in defined)) print used[s], s }' >"$tmp/syms"
# A name one object uses and another defines only under its renamed name (an instantiation that the
# user's header declares extern) takes that name in the user too, in a copy made for this link.
awk 'NF == 3 { if ($2 ~ /^[A-Zui]$/) defined[$3] = 1; next } { undefined[$2] = 1 }
     END { for (s in undefined) if (("__fw" s) in defined) print s, "__fw" s }' "$tmp/syms" >"$tmp/late"
if [ -s "$tmp/late" ]; then
  mkdir "$tmp/late.d"
  declare -A user=()
  while read -r f; do user[${f%.syms}]=1; done < <(printf '%s.syms\n' "${renamed[@]}" |
    xargs awk 'NR == FNR { late[$1] = 1; next } NF == 2 && ($2 in late) { print FILENAME }' "$tmp/late" |
    sort -u)
  for i in "${!renamed[@]}"; do
    if [ -n "${user[${renamed[$i]}]:-}" ]; then
      objcopy --redefine-syms="$tmp/late" "${renamed[$i]}" "$tmp/late.d/$i.o"
      renamed[$i]="$tmp/late.d/$i.o"
    fi
  done
  awk 'NR == FNR { late[$1] = 1; next } !(NF == 2 && ($2 in late))' "$tmp/late" "$tmp/syms" >"$tmp/syms.new"
  mv "$tmp/syms.new" "$tmp/syms"
fi

ld -m "$emulation" -r -o "$tmp/raw.o" "${renamed[@]}"
"$here/symcheck.sh" --symbols "$tmp/syms" "$out" "$redirect" "$forbidden" $mode
mv "$tmp/raw.o" "$out"
rm -rf "$tmp"
