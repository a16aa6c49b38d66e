#!/usr/bin/env bash
# Prints the MLS operations' speed in the native and the WebAssembly build side by side (device
# operations, groups of 1 to 100 added members, messages), the time of the page's JavaScript
# primitives alone for the same work where that applies, and the bytes each device operation hands
# the page to persist.
# Needs both builds (scripts/build.sh). Not part of the test run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VELMOR_BUILD:-$root/build}"
native_all="$("$build/mls/mls_bench")"
wasm_all="$(node --no-warnings "$root/mls/js/run_wasi.mjs" "$build/mls-wasm/mls_bench.wasm")"
# The largest group's join runs on its own (Node may crash while freeing that much module memory
# after the figures are printed, so its exit status is not taken).
native_all+=$'\n'"$("$build/mls/mls_bench" largest-join)"
wasm_all+=$'\n'"$(node --no-warnings "$root/mls/js/run_wasi.mjs" "$build/mls-wasm/mls_bench.wasm" largest-join || true)"
native="$(grep -v '^bytes ' <<<"$native_all")"
wasm="$(grep -v '^bytes ' <<<"$wasm_all")"
primitives="$(node "$root/mls/bench/primitives_baseline.mjs")"
printf '%-32s %13s %13s %8s %15s\n' operation "native µs/op" "wasm µs/op" ratio "JS prims µs"
join <(sort <<<"$native") <(sort <<<"$wasm") | join -a 1 - <(sort <<<"$primitives") | while read -r name n w b; do
  awk -v name="$name" -v n="$n" -v w="$w" -v b="${b:--}" \
    'BEGIN { printf "%-32s %13s %13s %7.1fx %15s\n", name, n, w, w / n, b }'
done
echo
echo "bytes the page persists per operation (change log keys and values)"
printf '%-32s %13s %13s\n' operation native wasm
join <(grep '^bytes ' <<<"$native_all" | cut -d' ' -f2- | sort) <(grep '^bytes ' <<<"$wasm_all" | cut -d' ' -f2- | sort) |
  while read -r name n w; do printf '%-32s %13s %13s\n' "$name" "$n" "$w"; done
echo
per_second() { awk -v us="$(grep '^device_key_package ' <<<"$1" | cut -d' ' -f2)" 'BEGIN { printf "%.0f", 1e6 / us }'; }
echo "key packages per second: native $(per_second "$native"), wasm $(per_second "$wasm")"
echo "targets (WebAssembly): commit_add_100 under 100,000 µs, device_decrypt_1KiB under 400 µs, over 1,500 key packages per second"
