#!/usr/bin/env bash
# Installs what building and testing need: Debian packages and npm dependencies.
# Idempotent and quick when everything is already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$root/scripts/apt-packages.txt"
# npm from the machine's Node.js counts as present.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci wherever a lock file exists, skipped when the lock has not changed since the last install.
for dir in web mls tests; do
  lock="$root/$dir/package-lock.json"
  [[ -f "$lock" ]] || continue
  stamp="$root/$dir/node_modules/.velmor-lock.sha256"
  sum="$(sha256sum "$lock" | cut -d' ' -f1)"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then continue; fi
  echo "setup: npm ci in $dir"
  (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$sum" > "$stamp"
done

# The LiveKit media server that call tests run against, from the Go module proxy into .tools/livekit
# (newer versions carry replace directives the proxy refuses; v1.13.5 builds).
livekit="$root/.tools/livekit/server"
if [[ ! -x "$livekit" ]] || ! "$livekit" --version 2>/dev/null | grep -q ' 1\.13\.5$'; then
  echo "setup: installing the LiveKit server"
  command -v go >/dev/null 2>&1 || export PATH="$PATH:/usr/local/go/bin"
  GOBIN="$root/.tools/livekit" GOFLAGS=-buildvcs=false go install github.com/livekit/livekit-server/cmd/server@v1.13.5
fi
