#!/usr/bin/env bash
# Prints the MLS operations' speed in the native and the WebAssembly build side by side, with the
# time the @noble primitives alone take for the same work where that applies.
# Needs both builds (scripts/build.sh). Not part of the test run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VELMOR_BUILD:-$root/build}"
native="$("$build/mls/mls_bench")"
wasm="$(node --no-warnings "$root/mls/js/run_wasi.mjs" "$build/mls-wasm/mls_bench.wasm")"
noble="$(node "$root/mls/bench/noble_baseline.mjs")"
printf '%-32s %13s %13s %8s %15s\n' operation "native µs/op" "wasm µs/op" ratio "noble alone µs"
join <(sort <<<"$native") <(sort <<<"$wasm") | join -a 1 - <(sort <<<"$noble") | while read -r name n w b; do
  awk -v name="$name" -v n="$n" -v w="$w" -v b="${b:--}" \
    'BEGIN { printf "%-32s %13s %13s %7.1fx %15s\n", name, n, w, w / n, b }'
done
