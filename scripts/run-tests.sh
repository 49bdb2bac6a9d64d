#!/usr/bin/env bash
# Builds everything and runs every test twice: once in a normal build, once built
# with AddressSanitizer and UndefinedBehaviorSanitizer; then the processor tests in a
# ThreadSanitizer build. Installs the packages first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 4)"
# Let ccache reuse objects compiled in another checkout of the same sources.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
START=$(date +%s)

bash "$ROOT/scripts/setup-debian.sh"

run_suite () {
  local build="$1"; shift
  echo "=== configure $build ($*)"
  cmake -S "$ROOT" -B "$build" -G Ninja -DDRN_BUILD_PLUGIN=ON -DDRN_BUILD_TESTS=ON -DDRN_BUILD_BENCH=ON "$@"
  echo "=== build $build"
  cmake --build "$build" --parallel "$JOBS"
  echo "=== test $build"
  ctest --test-dir "$build" --output-on-failure --parallel "$JOBS"
}

run_suite "$ROOT/build-tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Sanitizers: any report fails the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
run_suite "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDRN_SANITIZE=address,undefined

# The host state reader under libFuzzer (with ASan and UBSan) for a bounded time.
if command -v clang++ >/dev/null 2>&1; then
  echo "=== fuzz the saved-state reader"
  sh "$ROOT/fuzz/run_fuzz.sh" "${DRN_FUZZ_SECONDS:-30}" "$ROOT/build-fuzz" fuzz_saved_state
else
  echo "=== clang++ not found: saved-state fuzzing skipped"
fi

# ThreadSanitizer: the processor and loading tests, where the load job, the audio
# thread, host threads and the message thread meet.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
echo "=== configure $ROOT/build-tsan (thread)"
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DDRN_BUILD_PLUGIN=ON -DDRN_BUILD_TESTS=ON -DDRN_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug -DDRN_SANITIZE=thread
echo "=== build $ROOT/build-tsan"
cmake --build "$ROOT/build-tsan" --parallel "$JOBS" --target processor_tests
echo "=== test $ROOT/build-tsan"
ctest --test-dir "$ROOT/build-tsan" -L processor --output-on-failure --parallel "$JOBS"

echo "=== all tests passed in $(( $(date +%s) - START )) s"
