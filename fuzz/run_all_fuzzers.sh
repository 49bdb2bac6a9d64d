#!/usr/bin/env bash
# Builds every fuzz target through CMake (DRN_BUILD_FUZZERS) with clang and runs
# each for a bounded time on a fresh copy of its seed corpus (fuzz/corpus/<target>
# plus what the matching make_*_seeds program writes). Stops with an error on the
# first crash, leak, time-out or sanitizer report; the input that caused it is
# kept in the build folder as <target>-crash-*, <target>-leak-* or <target>-timeout-*.
#   fuzz/run_all_fuzzers.sh [seconds per target, default 60] [build folder, default build-fuzz] [targets...]
# The compiler can be chosen with DRN_FUZZ_CC and DRN_FUZZ_CXX.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
out=${2:-$root/build-fuzz}
[ $# -gt 2 ] && shift 2 || set --

pick () { for c in "$@"; do if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return; fi; done; }
cxx=${DRN_FUZZ_CXX:-$(pick clang++-22 clang++)}
cc=${DRN_FUZZ_CC:-$(pick clang-22 clang)}
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "No clang found (install clang-22 and libclang-rt-22-dev)" >&2
    exit 1
fi

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DDRN_BUILD_PLUGIN=OFF -DDRN_BUILD_TESTS=OFF -DDRN_BUILD_BENCH=OFF -DDRN_BUILD_FUZZERS=ON
cmake --build "$out" --target fuzzers

if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(cd "$here" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi

for target in $targets; do
    corpus="$out/corpus-$target"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    if [ -d "$here/corpus/$target" ]; then
        cp "$here/corpus/$target"/* "$corpus/" 2>/dev/null || true
    fi
    # make_<stem>_seeds writes seeds for every target named fuzz_<stem>*.
    for maker in "$here"/make_*_seeds.cpp; do
        [ -e "$maker" ] || continue
        name=$(basename "$maker" .cpp)
        stem=${name#make_}
        stem=${stem%_seeds}
        case $target in
            fuzz_"$stem"*) "$out/fuzz/$name" "$corpus" ;;
        esac
    done

    # Targets that load whole instruments want inputs larger than libFuzzer's default.
    # The render renders offline, where every voice waits for each of its refills: an
    # input that holds notes at the highest pitch has the streaming thread read a
    # whole stream buffer for every output sample, which takes about a minute in
    # this build. A unit may take that long; one that never ends still fails.
    extra=()
    unit_seconds=10
    case $target in
        fuzz_render) extra=(-max_len=4194304); unit_seconds=150 ;;
    esac

    echo "=== fuzz $target for $seconds s ($(ls "$corpus" | wc -l) seeds)"
    # A target that does not end (a hang at exit, say) is killed and fails the run:
    # libFuzzer would treat a polite SIGTERM as a normal end.
    status=0
    timeout -s KILL $((seconds + unit_seconds + 120)) "$out/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout="$unit_seconds" -artifact_prefix="$out/$target-" -print_final_stats=1 ${extra[@]+"${extra[@]}"} "$corpus" || status=$?
    if [ "$status" -ne 0 ]; then
        [ "$status" -eq 137 ] && echo "$target did not finish within $((seconds + unit_seconds + 120)) s" >&2
        echo "=== fuzz $target failed (status $status)" >&2
        exit 1
    fi
done
