#!/bin/sh
# Builds the instrument file fuzz target with clang (libFuzzer, ASan, UBSan),
# makes its seed corpus with the test fixture writer and runs it for a bounded time.
#   fuzz/run_fuzz_instrument.sh [seconds, default 60] [build folder, default build-fuzz]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
out=${2:-$root/build-fuzz}
mkdir -p "$out"

common="-std=c++17 -O1 -g -ffp-contract=off -I$root/engine -I$root/resources -I$root/tests/support"
engine=$(find "$root/engine" -name '*.cpp' | sort)

clang++ $common "$here/make_instrument_seeds.cpp" "$root/tests/support/KwoWriter.cpp" "$root/engine/Records.cpp" \
    -o "$out/make_instrument_seeds"
corpus="$out/corpus-fuzz_instrument_file"
mkdir -p "$corpus"
"$out/make_instrument_seeds" "$corpus"

clang++ $common -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$here/fuzz_instrument_file.cpp" $engine -lpthread -ldl -o "$out/fuzz_instrument_file"
"$out/fuzz_instrument_file" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus"
