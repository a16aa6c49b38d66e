#!/usr/bin/env bash
# The Debian packages of scripts/apt-packages.txt that are not installed yet. Several developers
# share a machine, so apt waits for another's lock instead of failing.
set -euo pipefail
missing=()
while read -r pkg _; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$VELMOR_ROOT/scripts/apt-packages.txt"
((${#missing[@]})) || exit 0
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
