#!/usr/bin/env bash
# Sets up, builds and starts the program. Extra arguments go to the program (for example --hidden).
# With --local it starts the local variant against the fake messaging server on this machine, with
# a small seeded world to log in to (scripts/run-local.sh), in place of the production program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELMOR_ROOT="$root"
export VELMOR_BUILD="${VELMOR_BUILD:-$root/build}"
local_run=0
args=()
for arg in "$@"; do
  if [[ "$arg" == --local ]]; then local_run=1; else args+=("$arg"); fi
done
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
if ((local_run)); then exec bash "$root/scripts/run-local.sh" "${args[@]}"; fi
# Chromium's sandbox refuses to run as root; a desktop user never runs the program as root.
if [[ "$(id -u)" == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$VELMOR_BUILD/src/velmor-desktop" "${args[@]}"
