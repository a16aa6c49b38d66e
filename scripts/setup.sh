#!/usr/bin/env bash
# Installs what building and testing need. Each step is a script in scripts/setup.d, run in name
# order; the first that fails stops the set-up with its own one-line reason. Every step is
# idempotent and quick when its work is already done. To add a tool, add a step (or a line to
# scripts/apt-packages.txt) and name what it brings in scripts/required-tools.txt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELMOR_ROOT="$root"
for step in "$root"/scripts/setup.d/*.sh; do
  [[ -f "$step" ]] || continue
  bash "$step" || exit 1
done
