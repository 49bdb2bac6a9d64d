#!/usr/bin/env bash
# Plays the built plug-ins in a real DAW: Ardour's headless Lua tool on its Dummy
# backend (see ardour_session.lua for what is checked).
#   ardour_session_test.sh <VST3 bundle> <VST2 library> <demo library tool> <lua script> <level probe>
# Everything Ardour and the plug-in write (configuration, plug-in cache, settings,
# the session) stays in a temporary folder; the user's ~/.vst3, ~/.config and
# ~/.cache are not touched. Exits 77 (skipped) only when Ardour is not installed.
set -uo pipefail

VST3_BUNDLE="$1"
VST2_LIBRARY="$2"
DEMO_TOOL="$3"
SCRIPT="$4"
PROBE="$5"
ARDOUR_LIB=/usr/lib/ardour7
LUA_TOOL="$(command -v ardour7-lua || true)"
if [ -z "$LUA_TOOL" ] || [ ! -x "$ARDOUR_LIB/ardour-vst3-scanner" ] || [ ! -x "$ARDOUR_LIB/ardour-vst-scanner" ]; then
  echo "Ardour 7 (ardour7-lua and its plug-in scanners) is not installed: skipped"
  exit 77
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/drn-daw.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
# The level probe the script puts after each instrument: Ardour finds Lua plug-ins in
# the scripts folder of its configuration.
cp "$PROBE" "$XDG_CONFIG_HOME/ardour7/scripts/" || exit 1

# Copies of the plug-ins, each with the demo library in its default library folder
# (beside the module, named after it with ".instruments").
PLUGINS="$WORK/plugins"
mkdir -p "$PLUGINS"
cp -R "$VST3_BUNDLE" "$PLUGINS/" || exit 1
cp "$VST2_LIBRARY" "$PLUGINS/" || exit 1
VST3_COPY="$PLUGINS/$(basename "$VST3_BUNDLE")"
VST2_COPY="$PLUGINS/$(basename "$VST2_LIBRARY")"
VST3_MODULE="$(find "$VST3_COPY/Contents" -name '*.so' -path '*x86_64-linux*' | head -n 1)"
[ -n "$VST3_MODULE" ] || { echo "FAIL: no module in $VST3_COPY"; exit 1; }
"$DEMO_TOOL" "${VST3_MODULE%.so}.instruments" >/dev/null || { echo "FAIL: the demo library is not written"; exit 1; }
"$DEMO_TOOL" "${VST2_COPY%.so}.instruments" >/dev/null || { echo "FAIL: the demo library is not written"; exit 1; }

# Ardour's configuration: the Dummy backend shown, plug-ins looked for only in the
# copies' folder, and no automatic input connections (the Dummy backend's MIDI
# inputs generate events that would otherwise reach the tracks).
cat > "$XDG_CONFIG_HOME/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="$PLUGINS"/>
    <Option name="plugin-path-lxvst" value="$PLUGINS"/>
    <Option name="input-auto-connect" value=""/>
    <Option name="output-auto-connect" value=""/>
  </Config>
</Ardour>
XML

# Ardour lists a plug-in once its scanner has put it in the cache.
LD_LIBRARY_PATH="$ARDOUR_LIB" timeout -k 5 60 "$ARDOUR_LIB/ardour-vst3-scanner" -f "$VST3_COPY" \
  || { echo "FAIL: Ardour's VST3 scanner rejects the bundle"; exit 1; }
LD_LIBRARY_PATH="$ARDOUR_LIB" timeout -k 5 60 "$ARDOUR_LIB/ardour-vst-scanner" -f "$VST2_COPY" \
  || { echo "FAIL: Ardour's VST2 scanner rejects the library"; exit 1; }

export DRN_DAW_SESSION="$WORK/session" DRN_DAW_RESULTS="$WORK/results.txt"
status=0
for mode in create reload; do
  echo "=== $mode"
  DRN_DAW_MODE=$mode timeout -k 5 120 "$LUA_TOOL" "$SCRIPT" </dev/null >"$WORK/$mode.log" 2>&1
  rc=$?
  grep -v '^Butler drops pool trash$' "$WORK/$mode.log"
  if [ $rc -ne 0 ]; then
    echo "FAIL: ardour7-lua ($mode) exited with status $rc"
    status=1
  elif ! grep -q '^DAW TEST PASSED$' "$WORK/$mode.log" || grep -q '^FAIL' "$WORK/$mode.log"; then
    echo "FAIL: the $mode run did not pass"
    status=1
  fi
  [ $status -eq 0 ] || break
done
exit $status
