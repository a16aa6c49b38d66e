#!/usr/bin/env bash
# Runs fault plans: bench/fault-plans.sh [COUNT [FIRST_SEED]] prints "N plans, M violations" and the
# failing seeds. Needs the build (the MLS module and the web client's generated code).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/web"
npm run --silent gen
VELMOR_BENCH=1 VELMOR_FAULT_PLANS="${1:-200}" VELMOR_FAULT_FIRST="${2:-1}" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
  npx vitest run --config e2ee/e2e/vitest.config.ts faultPlans.bench-run
