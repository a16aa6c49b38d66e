#!/usr/bin/env bash
# The native side: the shell, its tests and the native MLS library, with CMake and Ninja.
set -euo pipefail
cmake -S "$VELMOR_ROOT" -B "$VELMOR_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELMOR_CMAKE_ARGS:-} >/dev/null
cmake --build "$VELMOR_BUILD"
