#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a
# bounded time on a copy of its seed corpus.
#   fuzz/run_fuzz.sh [seconds per target, default 60] [build folder, default build-fuzz] [targets...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
out=${2:-$root/build-fuzz}
[ $# -gt 2 ] && shift 2 || set --
targets=${*:-"fuzz_wave_file fuzz_embedded_record fuzz_saved_state"}
mkdir -p "$out"

flags="-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -ffp-contract=off -I$root/engine -I$root/resources"
sound="$root/engine/MSoundFile.cpp $root/engine/MWaveFile.cpp $root/engine/MEmbeddedSoundFile.cpp \
       $root/engine/SampleConversion.cpp $root/engine/platform/PlatformPosix.cpp"
# The whole engine, for targets that need an instrument.
engine=$(find "$root/engine" -name '*.cpp' | sort | tr '\n' ' ')

for target in $targets; do
    case $target in
        fuzz_saved_state) sources=$engine ;;
        *) sources=$sound ;;
    esac
    clang++ $flags "$here/$target.cpp" $sources -lpthread -ldl -o "$out/$target"
    corpus="$out/corpus-$target"
    mkdir -p "$corpus"
    cp "$here/corpus/$target"/* "$corpus/"
    "$out/$target" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 "$corpus"
done
