#!/usr/bin/env bash
# Web client: type check, then the unit tests (Vitest, jsdom).
set -euo pipefail
cd "$VELMOR_ROOT/web"
export VITE_CONFIG_NATIVE_IGNORE_WARNING=true
npx tsc --noEmit
npx vitest run
