#!/usr/bin/env bash
# Sets up, builds and runs every test: the 64-bit build under
# AddressSanitizer and UndefinedBehaviorSanitizer (leak detection on), the
# 32-bit (i386) build, the 32-bit big-endian PowerPC and the arm64 builds
# under qemu-user (all but the timing checks), the stream and gzip tests
# under valgrind's memcheck, then each fuzz target for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

passed=0
for preset in asan i386 ppc arm64; do
  echo "==== $preset build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "==== $preset tests"
  ctest --preset "$preset" -j "$jobs"
  # Every test passed (a failure ends the script above): count them.
  n=$(ctest --preset "$preset" -N | sed -n 's/^Total Tests: *//p')
  passed=$((passed + n))
done

# zlib itself is not built with the sanitizers, so a read or a jump on
# memory that the plugin hands it wrongly goes unseen above: the stream and
# gzip tests run once more under valgrind's memcheck, in the optimised build,
# and any error it reports fails the run. The one test that pushes 2 GiB
# through zlib is left to the builds above.
echo "==== valgrind memcheck"
cmake --preset default
cmake --build --preset default -j "$jobs" --target streams_tests gzfile_tests
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes -q
          --suppressions=scripts/valgrind.supp)
"${memcheck[@]}" build/default/tests/streams/streams_tests
"${memcheck[@]}" build/default/tests/gzfile/gzfile_tests \
  --gtest_filter=-GZipFileTest.PositionBeyondTheLargestIntegerReadsMinusOne

if [ -f fuzz/run_all.sh ]; then
  # The short runs here are a gate, not a search: a fixed seed makes a clean
  # clone's run repeat the same inputs, so a slower machine tries a prefix
  # of what a longer run with the same seed tried (as far as a target is
  # deterministic: temporary folders differ by name). Long runs by hand
  # (fuzz/run_all.sh) choose a new seed each time.
  export ZP_FUZZ_FLAGS=${ZP_FUZZ_FLAGS:--seed=1}
  echo "==== fuzz targets"
  bash fuzz/run_all.sh "${ZP_FUZZ_SECONDS:-20}"
  echo "==== fuzz targets, 32-bit layout"
  ZP_FUZZ_PRESET=fuzz-i386 bash fuzz/run_all.sh "${ZP_FUZZ_SECONDS_I386:-10}"
fi

# The CTest suites of both builds, and the fuzz targets above, all passed.
echo "tests: $passed passed, 0 failed"
