#!/usr/bin/env bash
# Every tool, library and runtime that the build and the tests call must be here once the steps
# before have run: a missing one stops the set-up now, with one line, instead of a link or spawn
# error minutes into the build. The list is scripts/required-tools.txt (VELMOR_REQUIRED_TOOLS
# names another one, for the set-up's own test).
set -euo pipefail
list="${VELMOR_REQUIRED_TOOLS:-$VELMOR_ROOT/scripts/required-tools.txt}"
missing=()
while read -r what package _; do
  [[ -z "$what" || "$what" == \#* ]] && continue
  if [[ "$what" == /* ]]; then
    # A file, possibly a glob (a version folder in its path): at least one match must exist.
    compgen -G "$what" >/dev/null || missing+=("$what (package $package)")
  else
    command -v "$what" >/dev/null 2>&1 || missing+=("$what (package $package)")
  fi
done < "$list"
if ((${#missing[@]})); then
  joined="${missing[0]}"
  for item in "${missing[@]:1}"; do joined+=", $item"; done
  echo "setup: still missing after the install: $joined" >&2
  exit 1
fi
