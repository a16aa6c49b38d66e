#!/usr/bin/env bash
# The fake messaging server's own tests and the messaging engine's end-to-end tests against it.
set -euo pipefail
cd "$VELMOR_ROOT/tests"
npm test
