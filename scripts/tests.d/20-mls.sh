#!/usr/bin/env bash
# The MLS module's WebAssembly build under Node (unit tests, the vector runner's twin, the page
# binding), cross-decryption between the native and WebAssembly builds, and a bounded libFuzzer
# run over message decoding. The native unit tests and vector runs are in CTest (10-native).
set -uo pipefail
root="$VELMOR_ROOT"
wasm="$VELMOR_BUILD/mls-wasm"
native="$VELMOR_BUILD/mls"
vectors="${VELMOR_MLS_VECTORS:-$root/../shared/mls-test-vectors}"
js="$root/mls/js"
passed=0
failed=0
failures=()

step() {  # step NAME COMMAND...: runs one check and counts it
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "mls: FAILED $name"
  fi
}

node_wasi() { node --no-warnings "$js/run_wasi.mjs" "$@"; }

# 1. The unit tests, compiled to WebAssembly, with the page's crypto backend (libsodium, noble AES-GCM).
for layer in codec crypto core device media call; do
  step "wasm $layer tests" node_wasi "$wasm/mls_${layer}_tests.wasm" --gtest_brief=1
done

# 2. Every vector file through the WebAssembly twin of mls_vectors.
for kind in crypto-basics psk_secret tree-math secret-tree key-schedule message-protection transcript-hashes \
  deserialization messages tree-operations tree-validation treekem welcome passive-client-welcome \
  passive-client-handling-commit; do
  step "wasm vectors $kind" env VELMOR_BUILD="$VELMOR_BUILD" \
    node --no-warnings "$js/mls_vectors.mjs" "$kind" "$vectors/$kind.json" "$wasm/mls_vectors.wasm"
done
# Randomised passive-client files have the same format; run them when the vector set has them.
if [[ -f "$vectors/passive-client-random.json" ]]; then
  step "wasm vectors passive-client-random" env VELMOR_BUILD="$VELMOR_BUILD" node --no-warnings \
    "$js/mls_vectors.mjs" passive-client-random "$vectors/passive-client-random.json" "$wasm/mls_vectors.wasm"
fi

# 3. The page's binding layer over velmor_mls_bg.wasm.
step "binding tests" env VELMOR_MLS_WASM="$wasm/velmor_mls_bg.wasm" node --test "$js/test/"

# 3b. The web build's loader in the desktop shell's own engine (Chromium 102), under its policy.
local_program="$VELMOR_BUILD/src/velmor-desktop-local"
if [[ -x "$local_program" ]]; then
  step "module in the shell's engine" env QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
    node --experimental-websocket "$js/e2e/shell_engine.e2e.mjs" "$local_program" 9362
fi

# 4. Each build decrypts what the other encrypted.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cross() {  # cross FROM TO SIZE: attachment and private message from one build, opened by the other
  local from="$1" to="$2" size="$3" key
  key="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  head -c "$size" /dev/urandom >"$tmp/plain"
  run_cross "$from" media-encrypt "$key" <"$tmp/plain" >"$tmp/sealed" &&
    run_cross "$to" media-decrypt "$key" <"$tmp/sealed" >"$tmp/opened" &&
    cmp -s "$tmp/plain" "$tmp/opened" &&
    head -c 1024 "$tmp/plain" >"$tmp/message" &&
    run_cross "$from" private-protect <"$tmp/message" >"$tmp/protected" &&
    run_cross "$to" private-unprotect <"$tmp/protected" >"$tmp/unprotected" &&
    cmp -s "$tmp/message" "$tmp/unprotected"
}
run_cross() {
  local build="$1"
  shift
  if [[ "$build" == native ]]; then "$native/mls_cross" "$@"; else node_wasi "$wasm/mls_cross.wasm" "$@"; fi
}
for size in 0 1 65535 65536 65537 131072; do
  step "native->wasm $size bytes" cross native wasm "$size"
  step "wasm->native $size bytes" cross wasm native "$size"
done

# 5. libFuzzer, each target for a bounded time (about 90 s together): message and ratchet tree
#    decoding (parent hashes included), seeded from the vectors; group processing, a device fed
#    fuzzed messages and group infos, seeded with real ones and the vectors' messages; and group
#    processing of crafted 8 MiB messages under the memory limit.
fuzz_dir="$VELMOR_BUILD/mls-fuzz"
decode_seconds="${VELMOR_MLS_FUZZ_SECONDS:-30}"
group_seconds="${VELMOR_MLS_GROUP_FUZZ_SECONDS:-40}"
build_fuzzers() {
  mkdir -p "$fuzz_dir/obj" "$fuzz_dir/corpus-decode" "$fuzz_dir/corpus-group" "$fuzz_dir/large-group"
  local sources=("$root"/mls/src/{codec,core,device,call}/*.cpp "$root/mls/src/crypto/hpke.cpp"
    "$root/mls/src/crypto/cipher_suite.cpp" "$root/mls/src/crypto/primitives_openssl.cpp")
  local flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I"$root/mls/src" -I"$root/mls/tests")
  local newest
  newest="$(ls -t "${sources[@]}" "$root"/mls/src/*/*.h "$root"/mls/tests/support/*.h "$root"/mls/fuzz/*.cpp | head -1)"
  if [[ ! -x "$fuzz_dir/fuzz_group" || "$newest" -nt "$fuzz_dir/fuzz_group" ]]; then
    rm -f "$fuzz_dir"/obj/*.o
    printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
      'src="$1"; shift; clang++ "$@" -c "$src" -o "$0/obj/$(echo "$src" | tr / _).o"' "$fuzz_dir" {} "${flags[@]}" ||
      return 1
    local target
    for target in fuzz_mls_message fuzz_group; do
      clang++ "${flags[@]}" -fsanitize=fuzzer "$root/mls/fuzz/$target.cpp" "$fuzz_dir"/obj/*.o -lcrypto \
        -o "$fuzz_dir/$target" || return 1
    done
  fi
  # Seeds: every message of the messages vectors and every tree of the tree-validation vectors; the
  # messages also as raw input to the group target (road 0), and the group target's own seeds.
  local file
  for file in messages tree-validation; do
    node -e '
      const fs = require("fs");
      const [file, dir, group, prefix] = process.argv.slice(1);
      let i = 0;
      for (const c of JSON.parse(fs.readFileSync(file, "utf8")))
        for (const v of Object.values(c))
          if (typeof v === "string" && v.length > 0) {
            const bytes = Buffer.from(v, "hex");
            fs.writeFileSync(`${dir}/${prefix}-${i}`, bytes);
            if (prefix === "messages") fs.writeFileSync(`${group}/${prefix}-${i}`, Buffer.concat([Buffer.from([0]), bytes]));
            i++;
          }
    ' "$vectors/$file.json" "$fuzz_dir/corpus-decode" "$fuzz_dir/corpus-group" "$file"
  done
  VELMOR_FUZZ_SEEDS="$fuzz_dir/corpus-group" VELMOR_FUZZ_LARGE_SEEDS="$fuzz_dir/large-group" "$fuzz_dir/fuzz_group" \
    -runs=0 >/dev/null 2>&1 || return 1
}
# Memory: with AddressSanitizer's quarantine of freed memory kept small, the targets stay near
# 150 MB, and about 190 MB on crafted 8 MiB messages (libFuzzer's own copies of them included),
# which an input may cost a few times its size of; the amplification of nested structures took
# 365 MB there, above the limit.
fuzz_rss_mb="${VELMOR_MLS_FUZZ_RSS_MB:-256}"
run_fuzzer() {  # run_fuzzer TARGET SECONDS CORPUS [OPTIONS...]
  local target="$1" seconds="$2" corpus="$3"
  shift 3
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=32" \
    "$fuzz_dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$fuzz_rss_mb" \
    -artifact_prefix="$fuzz_dir/$target-" -print_final_stats=0 "$@" "$fuzz_dir/$corpus" >"$fuzz_dir/$target-$corpus.log" 2>&1 ||
    { tail -40 "$fuzz_dir/$target-$corpus.log"; return 1; }
}
if step "fuzzers build" build_fuzzers; then
  step "libFuzzer message decoding (${decode_seconds}s)" run_fuzzer fuzz_mls_message "$decode_seconds" corpus-decode
  step "libFuzzer group processing (${group_seconds}s)" run_fuzzer fuzz_group "$group_seconds" corpus-group
  step "libFuzzer group processing, 8 MiB messages" run_fuzzer fuzz_group 20 large-group -max_len=8388609 -runs=40
fi

echo "mls: $passed passed, $failed failed"
((failed == 0))
