#!/bin/sh
# Builds the sound-file fuzz targets with clang (libFuzzer, ASan, UBSan) and
# runs each for a bounded time on a copy of its seed corpus.
#   fuzz/run_fuzz.sh [seconds per target, default 60] [build folder, default build-fuzz]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
out=${2:-$root/build-fuzz}
mkdir -p "$out"

flags="-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -ffp-contract=off -I$root/engine"
engine="$root/engine/MSoundFile.cpp $root/engine/MWaveFile.cpp $root/engine/MEmbeddedSoundFile.cpp \
        $root/engine/SampleConversion.cpp $root/engine/platform/PlatformPosix.cpp"

for target in fuzz_wave_file fuzz_embedded_record; do
    clang++ $flags "$here/$target.cpp" $engine -lpthread -ldl -o "$out/$target"
    corpus="$out/corpus-$target"
    mkdir -p "$corpus"
    cp "$here/corpus/$target"/* "$corpus/"
    "$out/$target" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 "$corpus"
done
