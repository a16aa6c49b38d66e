#!/usr/bin/env bash
# Sets up, builds and starts the program. Extra arguments go to the program (for example --hidden).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELMOR_ROOT="$root"
export VELMOR_BUILD="${VELMOR_BUILD:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
# Chromium's sandbox refuses to run as root; a desktop user never runs the program as root.
if [[ "$(id -u)" == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$VELMOR_BUILD/src/velmor-desktop" "$@"
