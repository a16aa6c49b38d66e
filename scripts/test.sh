#!/usr/bin/env bash
# Sets up, builds and runs every test. Each suite is a script in scripts/tests.d, run in name order;
# all suites run even when one fails, and the exit code says whether all passed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELMOR_ROOT="$root"
export VELMOR_BUILD="${VELMOR_BUILD:-$root/build}"
bash "$root/scripts/setup.sh" || exit 1
bash "$root/scripts/build.sh" || exit 1
failed=()
for suite in "$root"/scripts/tests.d/*.sh; do
  [[ -f "$suite" ]] || continue
  name="$(basename "$suite" .sh)"
  echo "=== $name"
  if ! bash "$suite"; then failed+=("$name"); fi
done
if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
