#!/usr/bin/env bash
# Web client end-to-end tests: the built client (web/dist, made by the build step) served like the
# shell serves it, driven in Debian's Chromium through playwright-core.
set -euo pipefail
cd "$VELMOR_ROOT/web"
if [[ ! -f dist/index.html ]]; then
  echo "web/dist is missing: run scripts/build.sh first" >&2
  exit 1
fi
export VITE_CONFIG_NATIVE_IGNORE_WARNING=true
npx vitest run --config e2e/vitest.config.ts
