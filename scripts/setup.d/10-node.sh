#!/usr/bin/env bash
# Node.js is a precondition, not an install: the web build (Vite 8) needs 20.19 or newer, and
# Debian 12's own nodejs is 18. Stops with one line instead of failing inside the build.
set -euo pipefail
minimum="${VELMOR_NODE_MINIMUM:-20.19.0}"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: Node.js $minimum or newer with npm is needed and was not found (Debian 12's own nodejs is 18; see README.md)" >&2
  exit 1
fi
found="$(node -p 'process.versions.node' 2>/dev/null || echo unknown)"
# sort -V puts the smaller version first: the minimum must come first (or be equal).
if [[ "$(printf '%s\n%s\n' "$minimum" "$found" | sort -V | head -1)" != "$minimum" ]]; then
  echo "setup: Node.js $minimum or newer is needed, found $found (Debian 12's own nodejs is 18; see README.md)" >&2
  exit 1
fi
