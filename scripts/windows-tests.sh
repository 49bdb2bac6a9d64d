#!/usr/bin/env bash
# Cross-builds the Windows deliverables (the VST3 bundle and the VST2 DLL), the
# engine unit tests and the host tools with MinGW-w64, then tests them:
#  - every built module imports only DLLs of Windows itself, and the plug-ins
#    export their entry points;
#  - the engine unit tests run under wine;
#  - under wine, with no display, tool_smoke loads each deliverable with a demo
#    library beside its module, checks the programs listed, renders a phrase that
#    must sound on output pair 0, and restores a saved state into a second instance.
#
#   bash scripts/windows-tests.sh [--build-only | --no-build] [build folder]   (default: build-windows)
#
# --build-only stops after the build and prints where the deliverables are;
# --no-build skips the setup and the build and tests what an earlier build left.
# Installs what it needs first (scripts/setup-windows.sh). The wine prefix lives in
# the build folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ONLY=0
NO_BUILD=0
case "${1:-}" in
  --build-only) BUILD_ONLY=1; shift ;;
  --no-build)   NO_BUILD=1; shift ;;
esac
BUILD="${1:-$ROOT/build-windows}"
# Wine needs an absolute prefix path.
mkdir -p "$BUILD" && BUILD="$(cd "$BUILD" && pwd)"
JOBS="$(nproc 2>/dev/null || echo 4)"
TRIPLE=x86_64-w64-mingw32
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
START=$(date +%s)

if [ "$NO_BUILD" -eq 0 ]; then
  PREFIXES="$(bash "$ROOT/scripts/setup-windows.sh")"

  echo "=== configure $BUILD (Windows, MinGW-w64)"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DDRN_BUILD_PLUGIN=ON -DDRN_BUILD_TESTS=ON -DDRN_BUILD_BENCH=OFF -DDRN_MINGW_PREFIX="$PREFIXES"
  echo "=== build $BUILD"
  cmake --build "$BUILD" --parallel "$JOBS" \
        --target DRNWin_VST3 DRNWin_VST engine_tests tool_demo_library tool_smoke tool_render
fi

VST3="$BUILD/processor/DRNWin_artefacts/Release/VST3/DRNWin.vst3"
VST3_MODULE="$VST3/Contents/x86_64-win/DRNWin.vst3"
VST2="$BUILD/processor/DRNWin_artefacts/Release/VST/DRNWin.dll"
TOOLS=("$BUILD/tools/tool_demo_library.exe" "$BUILD/tools/render/tool_smoke.exe"
       "$BUILD/tools/render/tool_render.exe" "$BUILD/tests/engine_tests.exe")
for f in "$VST3_MODULE" "$VST2" "${TOOLS[@]}"; do
  [ -f "$f" ] || { echo "missing build product: $f" >&2; exit 1; }
done

if [ "$BUILD_ONLY" -eq 1 ]; then
  echo "VST3 bundle: $VST3"
  echo "VST2 DLL:    $VST2"
  exit 0
fi

# ---- import tables and exports ---------------------------------------------------------
# DLLs that every 64-bit Windows (7 and later) has in its system folder. The C and C++
# runtimes of the compiler (libstdc++, libgcc, winpthread) and the image libraries are
# linked statically and must not appear.
SYSTEM_DLLS=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d11.dll dwmapi.dll
  dwrite.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll
  opengl32.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll
  winmm.dll wininet.dll winspool.drv ws2_32.dll wsock32.dll "
SYSTEM_DLLS=" $(echo $SYSTEM_DLLS) "   # one space between names
echo "=== import tables"
imports_ok=1
for module in "$VST3_MODULE" "$VST2" "${TOOLS[@]}"; do
  dlls="$("$TRIPLE-objdump" -p "$module" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr 'A-Z' 'a-z' | sort -u)"
  echo "$(basename "$module"): $(echo $dlls)"
  for dll in $dlls; do
    if [[ "$SYSTEM_DLLS" != *" $dll "* ]]; then
      echo "  imports $dll, which is not a Windows system DLL" >&2
      imports_ok=0
    fi
  done
done
exports_of () { "$TRIPLE-objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'; }
if ! exports_of "$VST2" | grep -qw VSTPluginMain; then
  echo "the VST2 DLL does not export VSTPluginMain" >&2
  imports_ok=0
fi
if ! exports_of "$VST3_MODULE" | grep -qw GetPluginFactory; then
  echo "the VST3 module does not export GetPluginFactory" >&2
  imports_ok=0
fi
[ "$imports_ok" -eq 1 ] || exit 1

# ---- under wine ---------------------------------------------------------------------------
# Headless: no display, no debug output, no Mono or Gecko installers.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# Wine stores Windows file names in the Unix locale's encoding: with UTF-8 every
# Unicode name has a Unix form (the tests use names outside any 8-bit code page).
export LC_ALL=C.UTF-8
# A server left running by an earlier, interrupted run of this stage goes first.
wineserver --kill >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "=== wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
WINE=wine
command -v wine >/dev/null 2>&1 || WINE=wine64

# One wine server serves every program of this stage. Debian's wineserver wrapper
# passes -p0: a server started on demand shuts down the moment its last Windows
# program exits, so the next program, started a few milliseconds later, meets a
# closing server: it waits seconds for a new one, or its connection is dropped and
# it dies with "wine client error:0: recvmsg: Connection reset by peer". Started
# here and kept until the end of the stage, the server never closes under a client.
# The server and the system processes of the prefix (services, device drivers)
# keep the standard streams of the program that started them, and stay up as long
# as the server: both are started here with their streams on /dev/null, so that
# neither ctest nor a command substitution below waits on a pipe that they hold.
stop_wineserver () { wineserver --kill >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! wineserver --persistent </dev/null >/dev/null 2>&1; then
  echo "cannot start a wine server for $WINEPREFIX" >&2
  exit 1
fi
if ! $WINE wineboot </dev/null >/dev/null 2>&1; then
  echo "cannot start the system processes of $WINEPREFIX" >&2
  exit 1
fi

echo "=== engine tests under wine"
ctest --test-dir "$BUILD" -L engine --output-on-failure

# Each deliverable is staged with a demo library beside its module, where the plug-in
# looks by default; the settings folder in the prefix's application data is emptied,
# so that no folder remembered by an earlier run applies. The VST2 DLL lies in a
# folder whose name is outside every 8-bit code page, so the module path, the
# library folder and the WAV samples below it are found by their Unicode names.
# The tools run inside the staging folder and take relative paths (their arguments
# pass through the 8-bit code page).
STAGE="$BUILD/wine-smoke"
rm -rf "$STAGE"
VST3_STAGE="$STAGE/vst3"
VST2_STAGE="$STAGE/vst2 Звуки"
mkdir -p "$VST3_STAGE" "$VST2_STAGE"
cp -r "$VST3" "$VST3_STAGE/"
cp "$VST2" "$VST2_STAGE/"
APPDATA_UNIX="$(winepath -u "$($WINE cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null || true)"
if [ -z "$APPDATA_UNIX" ] || [ ! -d "$APPDATA_UNIX" ]; then
  echo "cannot find the application-data folder of the wine prefix" >&2
  exit 1
fi
SETTINGS_FOLDER="$APPDATA_UNIX/Trevo Sampler Player"

smoke () {   # smoke <staging folder> <plug-in, relative> <module file, relative>
  local folder="$1" plugin="$2" module="$3"
  local library="${module%.*}.instruments"
  rm -rf "$SETTINGS_FOLDER"
  (cd "$folder" && $WINE "$BUILD/tools/tool_demo_library.exe" "$library")
  [ -f "$folder/$library/Demo Keys.kwo" ] || { echo "no demo library in $folder/$library" >&2; return 1; }
  echo "=== smoke test under wine: $plugin"
  (cd "$folder" && timeout 600 $WINE "$BUILD/tools/render/tool_smoke.exe" "$plugin" \
                     --expect-program "Demo Keys" --expect-program "Demo Pad" --timeout 120)
  # The processor keeps its settings file in the user's application-data folder.
  if [ ! -f "$SETTINGS_FOLDER/pluginsettings.dat" ]; then
    echo "no settings file in $SETTINGS_FOLDER" >&2
    return 1
  fi
}
smoke "$VST3_STAGE" DRNWin.vst3 DRNWin.vst3/Contents/x86_64-win/DRNWin.vst3
smoke "$VST2_STAGE" DRNWin.dll DRNWin.dll

echo "=== Windows build and tests passed in $(( $(date +%s) - START )) s"
