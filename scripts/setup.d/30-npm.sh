#!/usr/bin/env bash
# npm ci wherever a lock file exists, skipped when the lock has not changed since the last install.
set -euo pipefail
for dir in web mls tests; do
  lock="$VELMOR_ROOT/$dir/package-lock.json"
  [[ -f "$lock" ]] || continue
  stamp="$VELMOR_ROOT/$dir/node_modules/.velmor-lock.sha256"
  sum="$(sha256sum "$lock" | cut -d' ' -f1)"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then continue; fi
  echo "setup: npm ci in $dir"
  (cd "$VELMOR_ROOT/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$sum" > "$stamp"
done
