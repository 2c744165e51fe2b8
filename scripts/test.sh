#!/usr/bin/env bash
# Sets up, builds both presets (warnings as errors) and runs the whole suite
# on each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QZ_WERROR=ON
jobs="$(nproc 2>/dev/null || echo 2)"
status=0
for preset in default asan; do
  echo "=== preset $preset"
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
