#!/usr/bin/env bash
# Sets up, builds and runs every test: the 64-bit build under
# AddressSanitizer and UndefinedBehaviorSanitizer (leak detection on), the
# 32-bit (i386) build, then each fuzz target for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

passed=0
for preset in asan i386; do
  echo "==== $preset build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "==== $preset tests"
  ctest --preset "$preset" -j "$jobs"
  # Every test passed (a failure ends the script above): count them.
  n=$(ctest --preset "$preset" -N | sed -n 's/^Total Tests: *//p')
  passed=$((passed + n))
done

if [ -f fuzz/run_all.sh ]; then
  echo "==== fuzz targets"
  bash fuzz/run_all.sh "${ZP_FUZZ_SECONDS:-20}"
fi

# The CTest suites of both builds, and the fuzz targets above, all passed.
echo "tests: $passed passed, 0 failed"
