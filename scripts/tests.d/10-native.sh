#!/usr/bin/env bash
# Native unit and end-to-end tests registered with CTest (shell, updater, MLS).
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir "$VELMOR_BUILD" --output-on-failure -j "$(nproc)"
