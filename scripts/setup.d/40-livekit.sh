#!/usr/bin/env bash
# The LiveKit media server that the call tests run against, from the Go module proxy into
# .tools/livekit (newer versions carry replace directives the proxy refuses; v1.13.5 builds).
set -euo pipefail
livekit="$VELMOR_ROOT/.tools/livekit/server"
installed() { [[ -x "$livekit" ]] && "$livekit" --version 2>/dev/null | grep -q ' 1\.13\.5$'; }
installed && exit 0
echo "setup: installing the LiveKit server"
command -v go >/dev/null 2>&1 || export PATH="$PATH:/usr/local/go/bin"
if ! command -v go >/dev/null 2>&1; then
  echo "setup: go (1.26 or newer, the go.dev release in /usr/local/go) is needed to install the LiveKit server" >&2
  exit 1
fi
GOBIN="$VELMOR_ROOT/.tools/livekit" GOFLAGS=-buildvcs=false go install github.com/livekit/livekit-server/cmd/server@v1.13.5
installed || { echo "setup: the LiveKit server did not install" >&2; exit 1; }
