#!/usr/bin/env bash
# The web client: the production build into web/dist, which the program embeds, and a build
# pointed at a messaging server on this machine into web/dist-local, which the local variant
# (tests, the fake server) embeds. The two run one after the other: Vite allows one build at a time.
set -euo pipefail
cd "$VELMOR_ROOT/web"

# The three builds take most of a minute; when none of their inputs changed since the last good
# build (the web client's sources and packages, the MLS module and its loader, the configuration,
# the server addresses given in the environment), the outputs are still right and are kept.
stamp="$VELMOR_BUILD/web-build.stamp"
inputs_digest() {
  {
    printf '%s\n' "${VELMOR_API_BASE:-}" "${VELMOR_MEDIA_HOST:-}"
    # The wire schema's generated code is made by the build itself (from the schema, which counts).
    find "$VELMOR_ROOT/web" \( -path "$VELMOR_ROOT/web/node_modules" -o -path "$VELMOR_ROOT/web/dist" \
      -o -path "$VELMOR_ROOT/web/dist-local" -o -path "$VELMOR_ROOT/web/session/proto/gen" \) -prune -o -type f -print0 |
      sort -z | xargs -0 sha256sum
    find "$VELMOR_ROOT/mls/js" "$VELMOR_ROOT/config" -type f -print0 | sort -z | xargs -0 sha256sum
    sha256sum "$VELMOR_BUILD/mls-wasm/velmor_mls_bg.wasm" "$VELMOR_ROOT/web/node_modules/.package-lock.json"
  } 2>&1 | sha256sum | cut -d' ' -f1
}
digest="$(inputs_digest)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$digest" && -f dist/index.html && -f dist-local/index.html ]]; then
  echo "build: the web client's inputs are unchanged; keeping web/dist and web/dist-local"
  exit 0
fi
rm -f "$stamp"

npm run --silent build
# The local variant is never shipped: it carries the end-to-end hooks, which let the shell journeys
# read what no screen shows (a call's media counts, for one).
VELMOR_API_BASE=http://127.0.0.1:8787 VELMOR_MEDIA_HOST=http://127.0.0.1:8787 VITE_VELMOR_E2E=1 \
  npx vite build --outDir dist-local --logLevel warn
# The local variant also carries the media benchmark page (/e2e/mediaBench/, beside the client's
# other benchmark runs in web/e2e), which measures the client's own upload, download and cache code
# in the shell's web engine (bench/media.mjs).
VELMOR_API_BASE=http://127.0.0.1:8787 VELMOR_MEDIA_HOST=http://127.0.0.1:8787 \
  npx vite build --config e2e/mediaBench/vite.config.ts --outDir "$VELMOR_BUILD/web-media-bench-local" --emptyOutDir --logLevel warn
cp -rn "$VELMOR_BUILD/web-media-bench-local/." dist-local/
echo "$digest" >"$stamp"
