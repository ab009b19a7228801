#!/usr/bin/env bash
# Makes sure this machine executes 32-bit x86 programs, which the host32 build produces (-m32).
#
# A tiny -m32 probe is built and run. Where it runs, nothing changes. Where the kernel refuses it
# ("Exec format error": some virtual machines' kernels have no i386 support), Debian's qemu-user is
# installed and registered with binfmt_misc for i386 ELF programs (executables and
# position-independent ones), with the F flag so the interpreter is opened at registration. Every
# 32-bit program then runs unchanged, only slower: test programs, the death tests' re-executed
# children, the firmware. An existing registration is kept.
#
# Prints "emulated" on standard output when 32-bit programs run under emulation, "native" otherwise;
# anything else goes to standard error. Exits non-zero with one line saying what is missing when
# 32-bit programs cannot be made to run. Needs the -m32 compiler (g++-multilib) installed.
# usage: tools/setup/exec32.sh
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc
entry=qemu-i386
# ELF, 32-bit, little-endian, version 1, e_type 2 or 3 (the mask's 0xfe), e_machine 3 (i386).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

fail() {
  echo "setup: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n' >"$work/probe.c"
gcc -m32 -o "$work/probe" "$work/probe.c" 2>"$work/cc.log" ||
  fail "cannot build a 32-bit probe program (is g++-multilib installed?): $(head -n 1 "$work/cc.log")"

runs() { "$work/probe" 2>/dev/null; }

if runs; then
  if [ -e "$binfmt/$entry" ] && grep -qx enabled "$binfmt/$entry" 2>/dev/null; then
    echo emulated
  else
    echo native
  fi
  exit 0
fi

[ "$(id -u)" -eq 0 ] ||
  fail "this kernel cannot execute 32-bit programs; run tools/setup/setup.sh as root once so it can register qemu-user for them"

if [ ! -x /usr/bin/qemu-i386 ]; then
  echo "setup: installing qemu-user (this kernel cannot execute 32-bit programs)" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends qemu-user >/dev/null
fi
[ -x /usr/bin/qemu-i386 ] || fail "qemu-user is installed but /usr/bin/qemu-i386 is missing"

if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    fail "this kernel cannot execute 32-bit programs and binfmt_misc cannot be mounted at $binfmt; load the binfmt_misc module (modprobe binfmt_misc) or run on a kernel with i386 support"
fi

if [ ! -e "$binfmt/$entry" ]; then
  printf ':%s:M::%s:%s:/usr/bin/qemu-i386:F\n' "$entry" "$magic" "$mask" >"$binfmt/register" ||
    fail "cannot register qemu-i386 with binfmt_misc ($binfmt/register refused the entry)"
fi
[ "$(cat "$binfmt/status")" = enabled ] || echo 1 >"$binfmt/status"
grep -qx enabled "$binfmt/$entry" || echo 1 >"$binfmt/$entry"

runs || fail "32-bit programs still do not run after registering qemu-i386 with binfmt_misc"
echo emulated
