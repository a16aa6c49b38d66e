#!/usr/bin/env bash
# The encryption manager end to end: devices in Node against the fake MLS delivery service, then
# the journeys through the messenger page in Debian's Chromium (the client built once).
set -euo pipefail
cd "$VELMOR_ROOT/web"
npm run --silent gen
export VITE_CONFIG_NATIVE_IGNORE_WARNING=true
npx vitest run --config e2ee/e2e/vitest.config.ts
