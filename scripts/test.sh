#!/usr/bin/env bash
# Sets up, builds both presets (warnings as errors) and runs the whole suite
# on each; then the short fuzz runs (preset fuzz) and the tests that cross
# threads under ThreadSanitizer (preset tsan), each building only what it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QZ_WERROR=ON
jobs="$(nproc 2>/dev/null || echo 2)"
status=0
for preset in default asan fuzz; do
  echo "=== preset $preset"
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done

# ThreadSanitizer cannot place its shadow memory when the kernel randomises
# addresses more widely than it expects ("unexpected memory mapping"); the
# tests then run with randomisation off for their process tree. Their tests
# are listed when they run, so the build never starts a binary.
echo "=== preset tsan"
bash scripts/build.sh tsan
tsan=()
tsan_starts=1
probe=build/tsan/bin/eventlog_tests
if ! "$probe" --gtest_list_tests >/dev/null 2>&1; then
  if setarch "$(uname -m)" -R "$probe" --gtest_list_tests >/dev/null 2>&1; then
    echo "ThreadSanitizer needs address randomisation off here: running under setarch -R"
    tsan=(setarch "$(uname -m)" -R)
  else
    echo "ThreadSanitizer binaries do not start, with or without setarch -R:"
    "$probe" --gtest_list_tests 2>&1 | tail -n 5 || true
    tsan_starts=0
    status=1
  fi
fi
if [ "$tsan_starts" -eq 1 ]; then
  "${tsan[@]}" ctest --preset tsan -j "$jobs" || status=1
fi
exit $status
