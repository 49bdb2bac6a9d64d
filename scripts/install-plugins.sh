#!/usr/bin/env bash
# Builds the plug-ins in Release and installs them for the current user:
# the VST3 bundle into ~/.vst3 and the VST2 library into ~/.vst.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-release}"
JOBS="$(nproc 2>/dev/null || echo 4)"
# Let ccache reuse objects compiled in another checkout of the same sources.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

bash "$ROOT/scripts/setup-debian.sh"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DDRN_BUILD_PLUGIN=ON -DDRN_BUILD_TESTS=OFF -DDRN_BUILD_BENCH=OFF
cmake --build "$BUILD" --parallel "$JOBS" --target DRNWin_VST3 DRNWin_VST

ARTEFACTS="$BUILD/processor/DRNWin_artefacts/Release"
VST3_DIR="$HOME/.vst3"
VST2_DIR="$HOME/.vst"
mkdir -p "$VST3_DIR" "$VST2_DIR"

rm -rf "$VST3_DIR/DRNWin.vst3"
cp -R "$ARTEFACTS/VST3/DRNWin.vst3" "$VST3_DIR/"
install -m 0755 "$ARTEFACTS/VST/DRNWin.so" "$VST2_DIR/DRNWin.so"

echo
echo "Installed Tarnivelle 2.9.1 (Vulmo Audio):"
echo "  VST3: $VST3_DIR/DRNWin.vst3"
find "$VST3_DIR/DRNWin.vst3" -type f | sed 's/^/          /'
echo "  VST2: $VST2_DIR/DRNWin.so"
