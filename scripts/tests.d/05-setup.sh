#!/usr/bin/env bash
# The set-up's own checks: every tool of scripts/required-tools.txt is here, a missing tool or an
# old Node.js stops the set-up with one line. Missing tools are played by stand-in lists and PATHs,
# never by removing packages from the shared machine.
set -uo pipefail
root="$VELMOR_ROOT"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
expect() {  # expect NAME STATUS PATTERN COMMAND...: exit status and the one stderr line
  local name="$1" status="$2" pattern="$3" actual
  shift 3
  "$@" >"$tmp/out" 2>"$tmp/err"
  actual=$?
  local said_right
  if [[ -z "$pattern" ]]; then [[ ! -s "$tmp/err" ]]; else grep -qE "$pattern" "$tmp/err"; fi
  said_right=$?
  if [[ "$actual" == "$status" && "$(wc -l <"$tmp/err")" -le 1 && "$said_right" == 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "setup: FAILED $name (exit $actual)"
    cat "$tmp/err"
  fi
}
check_tools=(/usr/bin/env VELMOR_ROOT="$root" /bin/bash "$root/scripts/setup.d/90-check-tools.sh")
check_node=(/usr/bin/env VELMOR_ROOT="$root" /bin/bash "$root/scripts/setup.d/10-node.sh")

expect "every required tool is installed" 0 '' "${check_tools[@]}"

printf '%s\n' '# stand-in list' 'cmake cmake' 'velmor-no-such-tool some-package' \
  '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.no-such-x86_64.a libclang-rt-14-dev' >"$tmp/list"
expect "a missing command and a missing runtime are named with their packages" 1 \
  '^setup: still missing after the install: velmor-no-such-tool \(package some-package\), /usr/lib/llvm-14/.*no-such.* \(package libclang-rt-14-dev\)$' \
  /usr/bin/env VELMOR_REQUIRED_TOOLS="$tmp/list" "${check_tools[@]}"

# A PATH on which cmake is not found, as on a machine where its install failed.
mkdir -p "$tmp/bin"
printf '%s\n' 'cmake cmake' >"$tmp/cmake-only"
expect "a tool missing from PATH is found out" 1 '^setup: still missing after the install: cmake \(package cmake\)$' \
  /usr/bin/env PATH="$tmp/bin" VELMOR_REQUIRED_TOOLS="$tmp/cmake-only" "${check_tools[@]}"

# Node.js stand-ins that report a version.
node_standin() {  # node_standin VERSION: a PATH folder whose node prints VERSION
  local dir="$tmp/node-$1"
  mkdir -p "$dir"
  printf '#!/bin/sh\necho %s\n' "$1" >"$dir/node"
  printf '#!/bin/sh\nexit 0\n' >"$dir/npm"
  ln -sf "$(command -v sort)" "$dir/sort"
  ln -sf "$(command -v head)" "$dir/head"
  chmod +x "$dir/node" "$dir/npm"
  echo "$dir"
}
expect "Debian 12's Node.js 18 stops the set-up" 1 '^setup: Node.js 20.19.0 or newer is needed, found 18.19.0 ' \
  /usr/bin/env PATH="$(node_standin 18.19.0)" "${check_node[@]}"
expect "Node.js 20.18 is too old" 1 'found 20.18.3' /usr/bin/env PATH="$(node_standin 20.18.3)" "${check_node[@]}"
expect "Node.js 20.19.0 is enough" 0 '' /usr/bin/env PATH="$(node_standin 20.19.0)" "${check_node[@]}"
expect "Node.js 22 is enough" 0 '' /usr/bin/env PATH="$(node_standin 22.1.0)" "${check_node[@]}"
expect "no Node.js at all" 1 '^setup: Node.js 20.19.0 or newer with npm is needed and was not found' \
  /usr/bin/env PATH="$tmp/bin" "${check_node[@]}"

echo "setup: $passed passed, $failed failed"
((failed == 0))
