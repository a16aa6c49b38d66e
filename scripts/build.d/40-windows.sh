#!/usr/bin/env bash
# The Windows side of the platform layer and its tests, cross-compiled with MinGW-w64 into
# $VELMOR_BUILD/windows (Qt for Windows cannot be had here; that layer needs none). The test
# program carries the executable's resources: icon group 32512 and the common-controls manifest.
set -euo pipefail
out="$VELMOR_BUILD/windows"
cmake -S "$VELMOR_ROOT" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_PLATFORM_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE="$VELMOR_ROOT/src/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$out"
