#!/usr/bin/env bash
# Installs what a fresh machine lacks for building and testing the firmware, then fetches the
# third-party sources. Idempotent; quiet when nothing is missing. Needs root for apt-get.
#
# A run that succeeded leaves a stamp of what it depends on (build/setup.stamp): these scripts, the
# matter.js lock, TOVI_FUZZ and TOVI_HOST32, the package database, node, and the machine's boot,
# whose binfmt_misc registrations do not survive it. While the stamp matches, the setup ends at once, so the
# launchers can call it before every build; --force (or removing the stamp) runs it regardless.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

stamp_file="$top/build/setup.stamp"
stamp_of_inputs() {
  (
    cd "$top"
    cat tools/setup/setup.sh tools/setup/exec32.sh tools/setup/fetch-deps.sh \
      tools/matterjs/package.json tools/matterjs/package-lock.json
    echo "fuzz=${TOVI_FUZZ:-0} host32=${TOVI_HOST32:-0}"
    stat -c 'dpkg=%Y' /var/lib/dpkg/status 2>/dev/null || echo "dpkg=none"
    echo "node=$(command -v node || true) $(command -v npm || true)"
    cat /proc/sys/kernel/random/boot_id 2>/dev/null || true
    # What the setup made, so that removing it runs the setup again.
    ls -d third_party/.deps-stamp build/matterjs/node_modules/@matter/general/package.json 2>/dev/null || true
  ) | cksum
}
stamp=$(stamp_of_inputs)
if [ "${1:-}" != --force ] && [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ]; then
  exit 0
fi

packages=(
  cmake ninja-build g++ g++-multilib git xz-utils dpkg-dev
  lld  # the host programs' linker (cmake/Firmware.cmake; the build takes GNU ld without it)
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  googletest zlib1g-dev "libssl-dev:$(dpkg --print-architecture)" clang-format valgrind tmux
  lib32z1-dev libssl-dev:i386  # the host32 build
  iproute2 iputils-ping socat radvd iperf3
  openssl  # reference of the crypto tests
)
# The fuzz build (TOVI_FUZZ=1 tools/setup/setup.sh; the host-fuzz preset) needs clang and libFuzzer.
if [ "${TOVI_FUZZ:-0}" != 0 ]; then
  packages+=(clang libclang-rt-14-dev)  # the runtime (libFuzzer, the sanitizers) is only recommended
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The host32 build's programs are 32-bit x86 (TOVI_HOST32=1 tools/setup/setup.sh, as tools/run-tests
# does): where the kernel cannot execute one, register an emulator. The default host build is native.
if [ "${TOVI_HOST32:-0}" != 0 ]; then
  mode=$("$top/tools/setup/exec32.sh")
  if [ "$mode" = emulated ]; then
    echo "setup: host32 programs run under emulation (qemu-i386 registered with binfmt_misc)"
  fi
fi

if [ -x "$top/tools/setup/fetch-deps.sh" ]; then
  "$top/tools/setup/fetch-deps.sh"
fi

# matter.js, the Matter crypto tests' reference, pinned by tools/matterjs/package-lock.json and installed
# under build/matterjs. It needs node 20.19 or later; without it (or without npm) the tests that use it
# report themselves skipped.
matterjs="$top/build/matterjs"
if command -v node >/dev/null && command -v npm >/dev/null &&
  node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a==20&&b>=19)?0:1)'; then
  if ! cmp -s "$top/tools/matterjs/package-lock.json" "$matterjs/package-lock.json" ||
    [ ! -f "$matterjs/node_modules/@matter/general/package.json" ]; then
    mkdir -p "$matterjs"
    cp "$top/tools/matterjs/package.json" "$top/tools/matterjs/package-lock.json" "$matterjs/"
    (cd "$matterjs" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
    echo "setup: matter.js installed under build/matterjs"
  fi
else
  echo "setup: no node 20.19 or later: the matter.js cross-checks will be skipped"
fi

# The inputs again: the setup itself may have changed some (packages, third_party/, matter.js).
mkdir -p "$top/build"
stamp_of_inputs >"$stamp_file"
