#!/usr/bin/env bash
# The Matter crypto glue's benchmark: wall times, then (with valgrind) instructions per operation.
# usage: run_matter_crypto_bench.sh <bench_matter_crypto>
set -euo pipefail
bench=$1
"$bench"
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: no instruction counts"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() {  # <label> <fn> <op> <ops>
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --toggle-collect="$2" "$bench" "$3" "$4" >/dev/null 2>&1
  local ir
  ir=$(awk '/^summary:/ {print $2}' "$tmp/out")
  awk -v l="$1" -v ir="$ir" -v n="$4" 'BEGIN { printf "%-48s %12.0f instructions\n", l, ir / n }'
}
count "pbkdf2_sha256, 1000 iterations, 80 bytes:" run_pbkdf2 pbkdf2 2
count "ComputeL:" run_compute_l computeL 5
count "SPAKE2+ exchange, verifier side:" run_spake2p_verifier spake2p 3
count "ECDSA_sign_msg:" run_sign sign 5
count "ECDSA_validate_msg_signature:" run_verify verify 5
count "DRBG_get_bytes, 32 bytes:" run_drbg drbg 50
