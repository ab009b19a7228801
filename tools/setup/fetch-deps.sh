#!/usr/bin/env bash
# Fetches the sources of the third-party libraries the firmware compiles itself (lwIP, Mbed TLS)
# from Debian's source packages and unpacks them under third_party/:
#
#   third_party/lwip      lwIP, from the bookworm source package
#   third_party/mbedtls   Mbed TLS, from the trixie source package
#
# apt-get runs with a private source list and state folder, so the system's apt configuration is
# left alone. Each library is pinned to an upstream release line; the upstream (orig) tarball must
# match a SHA-256 of the table below before it is unpacked. The Debian revision is not pinned: a
# point release replaces the old revision in the archive. A newer patch release of the pinned line
# is accepted (apt has checked it against the archive's signed index) with a note giving the line
# to add to the table; a release line that is no longer in the archive is an error.
#
# Idempotent: quiet and quick when the sources are already there (third_party/.deps-stamp).
# usage: tools/setup/fetch-deps.sh [--force]
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
dest=$top/third_party
stamp=$dest/.deps-stamp

# name  source-package  suite  release line  lowest accepted patch release
deps=(
  "lwip lwip bookworm 2.1 3"
  "mbedtls mbedtls trixie 3.6 6"
)

# Upstream tarballs known to be good: "<source package> <upstream version> <orig tarball SHA-256>".
known=(
  "lwip 2.1.3+dfsg1 0a8276d09fc4e97bbba2f953d74af2388fc2195ea156be9d7589e297a68fde24"
  "mbedtls 3.6.6 8fb65fae8dcae5840f793c0a334860a411f884cc537ea290ce1c52bb64ca007a"
)

say() { echo "fetch-deps: $*"; }
die() {
  echo "fetch-deps: error: $*" >&2
  exit 1
}

# "2.1.3+dfsg1" -> "2.1.3"
numeric_version() { echo "$1" | sed -E 's/^[0-9]+://; s/^([0-9]+(\.[0-9]+)*).*/\1/'; }

# True when the stamp names, for every library, a version of its pinned line and its folder exists.
stamp_is_current() {
  [ -f "$stamp" ] || return 1
  local d name pkg suite line minpatch v
  for d in "${deps[@]}"; do
    read -r name pkg suite line minpatch <<<"$d"
    [ -d "$dest/$name" ] || return 1
    v=$(awk -v n="$name" '$1 == n {print $2}' "$stamp")
    [ -n "$v" ] || return 1
    v=$(numeric_version "$v")
    [ "${v%.*}" = "$line" ] && [ "${v##*.}" -ge "$minpatch" ] || return 1
  done
}

if [ "${1:-}" != "--force" ] && stamp_is_current; then
  exit 0
fi

command -v apt-get >/dev/null || die "apt-get not found: this script needs a Debian system"
command -v dpkg-source >/dev/null || die "dpkg-source not found: install dpkg-dev"

# The archive the system already uses, for the deb-src lines of the private list.
mirror=${TOVI_DEBIAN_MIRROR:-}
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
fi
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$dest"
work=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/dl" "$work/src"

suites=$(for d in "${deps[@]}"; do read -r _ _ suite _ <<<"$d"; echo "$suite"; done | sort -u)
for s in $suites; do
  echo "deb-src $mirror $s main"
done >"$work/apt/sources.list"

apt_opts=(
  -o Dir::Etc::SourceList="$work/apt/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$work/apt/lists"
  -o Dir::Cache="$work/apt/cache"
  -o APT::Sandbox::User=root
)

say "reading the source indexes of $(echo $suites) from $mirror"
apt-get "${apt_opts[@]}" -qq update >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  die "apt-get update of the private source list failed"
}

stamp_lines=()
for d in "${deps[@]}"; do
  read -r name pkg suite line minpatch <<<"$d"

  mkdir -p "$work/dl/$name"
  (cd "$work/dl/$name" && apt-get "${apt_opts[@]}" -qq --download-only source "$pkg/$suite") \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    die "apt-get source $pkg/$suite failed: the archive may no longer have the source package '$pkg' in $suite"
  }
  dsc=$(ls "$work/dl/$name"/*.dsc)
  version=$(awk '/^Version: /{print $2; exit}' "$dsc")
  upstream=${version#*:}
  upstream=${upstream%-*}
  numeric=$(numeric_version "$upstream")
  if [ "${numeric%.*}" != "$line" ]; then
    die "the pinned release line $line of $pkg is gone from Debian's $suite, which now offers
$pkg $version (line ${numeric%.*}). The project's configuration (cmake/Dependencies.cmake and the
config headers) is written for $pkg $line: move it to the new line deliberately, then update the pins
in tools/setup/fetch-deps.sh."
  fi
  if [ "${numeric##*.}" -lt "$minpatch" ]; then
    die "Debian's $suite offers $pkg $version, older than the pinned $line.$minpatch"
  fi

  orig=$(ls "$work/dl/$name/${pkg}_${upstream}.orig.tar."* 2>/dev/null | head -n1)
  [ -n "$orig" ] || die "no upstream tarball ${pkg}_${upstream}.orig.tar.* in the source package $pkg $version"
  sum=$(sha256sum "$orig" | awk '{print $1}')
  want=$(for k in "${known[@]}"; do echo "$k"; done | awk -v p="$pkg" -v u="$upstream" '$1 == p && $2 == u {print $3}')
  if [ -n "$want" ]; then
    [ "$sum" = "$want" ] || die "checksum mismatch for $(basename "$orig"): got $sum, expected $want"
  else
    say "note: $pkg $upstream is a newer patch release of the pinned $line line, not in the table of"
    say "      known tarballs; apt checked it against the archive's signed index. To pin it, add:"
    say "        \"$pkg $upstream $sum\""
  fi

  # Unpack with the Debian patches applied; the tarball is checked above, the .dsc by apt.
  (cd "$work/src" && dpkg-source --no-copy -x "$dsc" "$name") >"$work/unpack.log" 2>&1 || {
    cat "$work/unpack.log" >&2
    die "unpacking $pkg $version failed"
  }
  say "$pkg $version (upstream $upstream, sha256 ${sum:0:16}...) from $suite"
  stamp_lines+=("$name $upstream $version $sum")
done

# Replace the old trees only once everything is fetched and checked.
for d in "${deps[@]}"; do
  read -r name _ <<<"$d"
  rm -rf "$dest/$name"
  mv "$work/src/$name" "$dest/$name"
done
printf '%s\n' "${stamp_lines[@]}" >"$stamp"
say "sources ready under third_party/"
