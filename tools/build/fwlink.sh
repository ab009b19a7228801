#!/usr/bin/env bash
# Builds one firmware object for the host platform:
#  1. renames each compiled object's own template and inline instantiations (weak and unique C++
#     symbols), so the final link cannot merge them with the host's copies, and redirects the
#     allocator, stdio, abort and the assert hook to the firmware's implementations (fw_<name>, as
#     listed in redirect.list): fwrename.awk, which says what keeps its name;
#  2. checks that nothing of glibc's allocator or stdio is still referenced, and that the firmware
#     defines every redirected name it uses (symcheck.sh), over the renamed objects as a whole;
#  3. writes <out.o>, the firmware object as the linker reads it: a linker script whose INPUT names the
#     renamed objects, in the order given. The final link takes them as it would take one relocatable
#     object made of them (each is linked whole, in that order), without a relocatable link (ld -r)
#     that would copy the whole firmware again on every relink.
# Each object is renamed once, when it was compiled anew: the renamed copies and their symbols stay in
# <out.o>.d/, and the symbol check reads those symbols, so a relink after one edit renames one object.
# <out.o> is rewritten only when a renamed object or the list changed, so a compile that gave the same
# object again (a comment's edit) relinks no program.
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
if [ ! -d "$cache" ]; then mkdir -p "$cache"; fi
header=
read -r -N 4 header <"$1" || true
if [ "$header" != $'\x7fELF' ]; then
  echo "fwlink: $1 is not an ELF object" >&2
  exit 1
fi

# The renamed copies hold while the rules and the redirect list that made them do (their content, read
# again only when one is newer than the copies' stamp).
if [ ! -f "$cache/rules" ] || [ "$here/fwlink.sh" -nt "$cache/rules" ] ||
  [ "$here/fwrename.awk" -nt "$cache/rules" ] || [ "$redirect" -nt "$cache/rules" ]; then
  rules=$(cat "$here/fwlink.sh" "$here/fwrename.awk" "$redirect" | cksum)
  stamp=
  if [ -f "$cache/rules" ]; then read -r stamp <"$cache/rules"; fi
  if [ "$stamp" != "$rules" ]; then
    rm -rf "$cache" && mkdir -p "$cache"
    grep -v -E '^\s*(#|$)' "$redirect" | awk '{print $1, "fw_" $1}' >"$cache/redirects"
  fi
  echo "$rules" >"$cache/rules"
fi
renamed=() listings=() stale=() jobs=()
for o in "$@"; do
  case $o in /*) ;; *) o="$PWD/$o" ;; esac
  renamed+=("$cache$o")
  listings+=("$cache$o.syms")
  if [ ! "$cache$o" -nt "$o" ]; then
    stale+=("$o")
    jobs+=("$cache$o" "$o")
    if [ ! -d "${cache}${o%/*}" ]; then mkdir -p "${cache}${o%/*}"; fi
  fi
done
# changed: a renamed object whose content is new, so the programs must be linked again.
changed=
if [ ${#stale[@]} -gt 0 ]; then
  readelf -s -r -g -W "${stale[@]}" |
    awk -v cache="$cache" -v first="${stale[0]}" -f "$here/fwrename.awk" "$cache/redirects" -
  # A copy equal to the one before keeps the old file (touched: it is current again).
  # shellcheck disable=SC2016 # $0 and $1 belong to the inner shell
  changed=$(printf '%s\0' "${jobs[@]}" | xargs -0 -n 2 -P 4 sh -c '
    objcopy --redefine-syms="$0.map" "$1" "$0.new" || exit 255
    if cmp -s "$0.new" "$0"; then rm -f "$0.new"; touch "$0"; else mv -f "$0.new" "$0"; echo new; fi')
fi

# One pass over the objects' symbols gives the linked whole's: every definition, and each name used
# but defined nowhere as undefined (syms). A name one object uses and another defines only under its
# renamed name (an instantiation that the user's header declares extern) takes that name in the user
# too (late: the renames; users: the listings of the objects that use one).
awk -v syms="$cache/syms" -v late="$cache/late.new" -v users="$cache/users" '
  NF == 3 { if ($2 ~ /^[A-Zui]$/) defined[$3] = 1; print > syms; next }
  NF == 2 { used[$2] = $1; n++; file[n] = FILENAME; name[n] = $2 }
  END {
    for (s in used) {
      if (s in defined) continue
      if (("__fw" s) in defined) { renamed[s] = 1; print s, "__fw" s > late }
      else print used[s], s > syms
    }
    printf "" > late
    printf "" > users
    for (i = 1; i <= n; i++)
      if ((name[i] in renamed) && !(file[i] in user)) { user[file[i]] = 1; print file[i] > users }
  }' "${listings[@]}"
# The users' copies with those names (<object>.late.o) are made again when the renames or the user
# changed.
late='' before=''
IFS= read -r -d '' late <"$cache/late.new" || true
if [ -f "$cache/late" ]; then IFS= read -r -d '' before <"$cache/late" || true; fi
if [ ! -f "$cache/late" ] || [ "$late" != "$before" ]; then
  mv -f "$cache/late.new" "$cache/late"
  rm -f "$cache/late.made"
fi
declare -A user=()
while read -r f; do user[${f%.syms}]=1; done <"$cache/users"
if [ ${#user[@]} -gt 0 ]; then
  for i in "${!renamed[@]}"; do
    r=${renamed[$i]}
    if [ -n "${user[$r]:-}" ]; then
      if [ ! -f "$cache/late.made" ] || [ ! "$r.late.o" -nt "$r" ]; then
        objcopy --redefine-syms="$cache/late" "$r" "$r.late.new"
        if cmp -s "$r.late.new" "$r.late.o"; then
          rm -f "$r.late.new"
          touch "$r.late.o"
        else
          mv -f "$r.late.new" "$r.late.o"
          changed=new
        fi
      fi
      renamed[i]="$r.late.o"
    fi
  done
fi
: >"$cache/late.made"

"$here/symcheck.sh" --symbols "$cache/syms" "$out" "$redirect" "$forbidden" ${mode:+"$mode"}

printf -v script '  "%s"\n' "${renamed[@]}"
script="/* The firmware object: the renamed objects of tools/build/fwlink.sh, linked whole. */
INPUT(
$script)
"
before=
if [ -f "$out" ]; then IFS= read -r -d '' before <"$out" || true; fi
if [ -n "$changed" ] || [ "$script" != "$before" ]; then
  printf '%s' "$script" >"$out.new"
  mv -f "$out.new" "$out"
fi
