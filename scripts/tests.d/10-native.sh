#!/usr/bin/env bash
# Native unit and end-to-end tests registered with CTest (shell, updater, MLS).
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
# A journey drives the real program, its web engine and the fake server at once; on a loaded
# machine one of them can miss its moment (seen: the tray notification journey, about one run in
# three while other journeys ran). A failed test is run once more, and both runs are in the log.
ctest --test-dir "$VELMOR_BUILD" --output-on-failure -j "$(nproc)" --repeat until-pass:2
