#!/usr/bin/env bash
# The web client: the production build into web/dist, which the program embeds, and a build
# pointed at a messaging server on this machine into web/dist-local, which the local variant
# (tests, the fake server) embeds. The two run one after the other: Vite allows one build at a time.
set -euo pipefail
cd "$VELMOR_ROOT/web"
npm run --silent build
VELMOR_API_BASE=http://127.0.0.1:8787 VELMOR_MEDIA_HOST=http://127.0.0.1:8787 \
  npx vite build --outDir dist-local --logLevel warn
# The local variant also carries the media benchmark page (/chats/media/bench/), which measures the
# client's own upload, download and cache code in the shell's web engine (bench/media.mjs).
VELMOR_API_BASE=http://127.0.0.1:8787 VELMOR_MEDIA_HOST=http://127.0.0.1:8787 \
  npx vite build --config chats/media/bench/vite.config.ts --outDir "$VELMOR_BUILD/web-media-bench-local" --emptyOutDir --logLevel warn
cp -rn "$VELMOR_BUILD/web-media-bench-local/." dist-local/
# The local variant also carries the calls lab page (/calls/e2e/lab/), a test page of the real call
# screens and media engine that the desktop call journey drives in the shell.
VELMOR_API_BASE=http://127.0.0.1:8787 VELMOR_MEDIA_HOST=http://127.0.0.1:8787 \
  npx vite build --config calls/e2e/lab/vite.config.ts --outDir "$VELMOR_BUILD/web-lab-local" --emptyOutDir --logLevel warn
cp -rn "$VELMOR_BUILD/web-lab-local/." dist-local/
