#!/usr/bin/env bash
# Builds everything and runs every test twice: once in a normal build, once built
# with AddressSanitizer and UndefinedBehaviorSanitizer; in between, the Windows
# deliverables cross-built with MinGW-w64 and tested under wine
# (scripts/windows-tests.sh); then the processor tests in a ThreadSanitizer build, the
# real-time scenarios in a RealtimeSanitizer build, and every fuzz target for a
# bounded time. Installs the packages first.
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

# Without the tests: the engine, the benchmarks and the tools must still build
# (they share the fixture writers with the tests). Same flags as above, so the
# compiler cache serves most of it.
echo "=== configure $ROOT/build-notests (tests off)"
cmake -S "$ROOT" -B "$ROOT/build-notests" -G Ninja -DDRN_BUILD_PLUGIN=OFF -DDRN_BUILD_TESTS=OFF -DDRN_BUILD_BENCH=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== build $ROOT/build-notests"
cmake --build "$ROOT/build-notests" --parallel "$JOBS"

# Windows: both deliverables, the engine tests and the host tools cross-built with
# MinGW-w64; import tables checked; engine tests and a smoke test of each deliverable
# under wine, headless. Bounded: a first run builds the image libraries and the
# framework for Windows (a few minutes), later runs take well under one.
timeout --kill-after=30 "${WINDOWS_TEST_SECONDS:-1500}" bash "$ROOT/scripts/windows-tests.sh" "$ROOT/build-windows"

# Sanitizers: any report fails the run.
# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes some dynamic TLS
# blocks (those of modules loaded with dlopen, as the host tests load the plug-ins)
# for blocks with an old glibc header when their address happens to fall at one offset
# in a page, and reads the words before them as a range to scan; the leak check's
# tracer then crashes at exit now and then, after every test has passed.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
run_suite "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDRN_SANITIZE=address,undefined

# ThreadSanitizer: the processor and loading tests, where the load job, the audio
# thread, host threads and the message thread meet, and the engine's streaming
# tests (instruments streaming while another reloads, suspension during a pass).
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
echo "=== configure $ROOT/build-tsan (thread)"
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DDRN_BUILD_PLUGIN=ON -DDRN_BUILD_TESTS=ON -DDRN_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug -DDRN_SANITIZE=thread
echo "=== build $ROOT/build-tsan"
cmake --build "$ROOT/build-tsan" --parallel "$JOBS" --target processor_tests engine_tests
echo "=== test $ROOT/build-tsan"
ctest --test-dir "$ROOT/build-tsan" -L processor --output-on-failure --parallel "$JOBS"
ctest --test-dir "$ROOT/build-tsan" -L engine -R '^Streaming' --output-on-failure --parallel "$JOBS"

# RealtimeSanitizer (clang 22): the scenarios labelled rtsan play the engine's render
# and the processor's processBlock (both marked nonblocking); any allocation, lock
# or system call on that path stops the test with a report.
RTSAN_OPTS="halt_on_error=1"
for symbolizer in llvm-symbolizer-22 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null 2>&1; then
    RTSAN_OPTS="$RTSAN_OPTS:external_symbolizer_path=$(command -v "$symbolizer")"
    break
  fi
done
export RTSAN_OPTIONS="${RTSAN_OPTIONS:-$RTSAN_OPTS}"
echo "=== configure $ROOT/build-rtsan (realtime)"
cmake -S "$ROOT" -B "$ROOT/build-rtsan" -G Ninja -DDRN_BUILD_PLUGIN=ON -DDRN_BUILD_TESTS=ON -DDRN_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
      -DDRN_SANITIZE=realtime
echo "=== build $ROOT/build-rtsan"
cmake --build "$ROOT/build-rtsan" --parallel "$JOBS" --target engine_tests processor_tests
echo "=== test $ROOT/build-rtsan"
ctest --test-dir "$ROOT/build-rtsan" -L rtsan --output-on-failure
if [ "$(ctest --test-dir "$ROOT/build-rtsan" -L rtsan -N | grep -c 'Test *#')" -lt 2 ]; then
  echo "The real-time scenario tests are missing from the rtsan label" >&2
  exit 1
fi

# Fuzzing: every fuzz/fuzz_*.cpp target, built with clang (libFuzzer, ASan, UBSan),
# runs on its seed corpus for a bounded time; a crash or sanitizer report fails.
bash "$ROOT/fuzz/run_all_fuzzers.sh" "${FUZZ_SECONDS:-45}" "$ROOT/build-fuzz"

echo "=== all tests passed in $(( $(date +%s) - START )) s"
