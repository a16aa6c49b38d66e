#!/usr/bin/env bash
# Builds everything: each step in scripts/build.d runs in name order
# (the MLS WebAssembly module, then the web client, then the native shell and tests).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELMOR_ROOT="$root"
export VELMOR_BUILD="${VELMOR_BUILD:-$root/build}"
for step in "$root"/scripts/build.d/*.sh; do
  [[ -f "$step" ]] || continue
  echo "build: $(basename "$step")"
  bash "$step"
done
