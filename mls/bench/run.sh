#!/usr/bin/env bash
# Prints the MLS operations' speed in the native and the WebAssembly build side by side.
# Needs both builds (scripts/build.sh). Not part of the test run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VELMOR_BUILD:-$root/build}"
native="$("$build/mls/mls_bench")"
wasm="$(node --no-warnings "$root/mls/js/run_wasi.mjs" "$build/mls-wasm/mls_bench.wasm")"
printf '%-32s %14s %14s %8s\n' operation "native µs/op" "wasm µs/op" ratio
join <(sort <<<"$native") <(sort <<<"$wasm") | while read -r name n w; do
  awk -v name="$name" -v n="$n" -v w="$w" 'BEGIN { printf "%-32s %14s %14s %7.1fx\n", name, n, w, w / n }'
done
