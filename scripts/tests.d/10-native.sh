#!/usr/bin/env bash
# Native unit and end-to-end tests registered with CTest (shell, updater, MLS).
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
# A test without a time limit of its own gets one: a hang fails with CTest's line naming the test.
ctest --test-dir "$VELMOR_BUILD" --output-on-failure -j "$(nproc)" --timeout 900
