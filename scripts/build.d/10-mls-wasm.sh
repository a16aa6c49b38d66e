#!/usr/bin/env bash
# The MLS module for the page (velmor_mls_bg.wasm) and the WebAssembly builds of its test
# programs, with Debian's emscripten, into $VELMOR_BUILD/mls-wasm.
set -euo pipefail
# Debian's em++ finds its JavaScript parser (acorn) only in Debian's own node modules folder.
export NODE_PATH=/usr/share/nodejs
out="$VELMOR_BUILD/mls-wasm"
emcmake cmake -S "$VELMOR_ROOT/mls" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out"
