#!/usr/bin/env bash
# The web client: a production build into web/dist, which the native build embeds.
set -euo pipefail
cd "$VELMOR_ROOT/web"
npm run --silent build
