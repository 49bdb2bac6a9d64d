#!/usr/bin/env bash
# Builds the plug-ins in Release and installs them for the current user:
# the VST3 bundle into ~/.vst3 and the VST2 library into ~/.vst. Then writes a demo
# instrument library into each plug-in's default library folder and renders a short
# phrase through the installed VST3 into a WAV file.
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
cmake --build "$BUILD" --parallel "$JOBS" --target DRNWin_VST3 DRNWin_VST tool_demo_library tool_render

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

# The default library folder of a module: beside the module file, named after it with
# ".instruments" in place of its extension.
VST3_LIBRARY="$VST3_DIR/DRNWin.vst3/Contents/x86_64-linux/DRNWin.instruments"
VST2_LIBRARY="$VST2_DIR/DRNWin.instruments"
echo
"$BUILD/tools/tool_demo_library" "$VST3_LIBRARY"
"$BUILD/tools/tool_demo_library" "$VST2_LIBRARY"

# The render uses a settings folder of its own, so that it plays the demo library even
# when the user's settings remember another folder, and leaves those settings alone.
RENDER_SETTINGS="$(mktemp -d)"
trap 'rm -rf "$RENDER_SETTINGS"' EXIT
DEMO_WAV="${DEMO_WAV:-$BUILD/demo/tarnivelle-demo.wav}"
echo
echo "Rendering a demo phrase through the installed VST3:"
XDG_CONFIG_HOME="$RENDER_SETTINGS" "$BUILD/tools/render/tool_render" "$VST3_DIR/DRNWin.vst3" "$DEMO_WAV" --program 0
