#!/usr/bin/env bash
# The fake messaging server's own tests, then the messaging engine's end-to-end tests against it.
set -euo pipefail
cd "$VELMOR_ROOT/web"
npm run --silent gen
cd "$VELMOR_ROOT/tests"
npm test
cd "$VELMOR_ROOT/web"

export VITE_CONFIG_NATIVE_IGNORE_WARNING=true
npx vitest run --config session/e2e/vitest.config.ts
