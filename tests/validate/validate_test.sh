#!/usr/bin/env bash
# Runs pluginval at strictness 10 on a copy of a built plug-in, with a small
# instrument library in the copy's default library folder (beside its module,
# named after it with ".instruments"), so that the state and parameter tests run
# with an instrument loaded. The library holds the demo instruments and the two
# instruments of the broken-skin writer, whose first (an empty skin) is the one
# loaded when the plug-in starts: the editor tests open the editor on it.
#   validate_test.sh vst3 <VST3 bundle> <demo library tool> <validators folder> <broken-skin writer>
#   validate_test.sh vst2 <VST2 library> <demo library tool> <validators folder> <broken-skin writer>
# HOME and the XDG folders point into a temporary folder: the plug-in's settings and
# pluginval's own files never touch the user's. Exits 77 (skipped) when the
# validators folder or the validator for this format is missing.
set -uo pipefail

FORMAT="$1"
PLUGIN="$2"
DEMO_TOOL="$3"
VALIDATORS="$4"
BROKEN_SKINS="$5"

# The editor's tests run too ("--skip-gui-tests" would leave them out); without a
# display they run under xvfb-run.
GUI_TEST_FLAGS=""
STRICTNESS=10
TIME_LIMIT=840

if [ ! -d "$VALIDATORS" ]; then
  echo "The validators folder $VALIDATORS is missing: skipped"
  exit 77
fi

case "$FORMAT" in
  vst3)
    VALIDATOR="$VALIDATORS/pluginval"
    EXTRA=(--vst3validator "$VALIDATORS/validator-for-pluginval")
    [ -x "$VALIDATORS/validator-for-pluginval" ] || { echo "$VALIDATORS/validator-for-pluginval is missing: skipped"; exit 77; }
    ;;
  vst2)
    VALIDATOR="$VALIDATORS/pluginval-vst2"
    EXTRA=()
    ;;
  *)
    echo "FAIL: unknown format $FORMAT (vst3 or vst2)"
    exit 1
    ;;
esac
if [ ! -x "$VALIDATOR" ]; then
  echo "$VALIDATOR is missing: skipped"
  exit 77
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/drn-validate.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$WORK/plugins" "$WORK/log"

cp -R "$PLUGIN" "$WORK/plugins/" || { echo "FAIL: cannot copy $PLUGIN"; exit 1; }
COPY="$WORK/plugins/$(basename "$PLUGIN")"
if [ "$FORMAT" = vst3 ]; then
  MODULE="$(find "$COPY/Contents" -name '*.so' -path '*x86_64-linux*' | head -n 1)"
  [ -n "$MODULE" ] || { echo "FAIL: no module in $COPY"; exit 1; }
else
  MODULE="$COPY"
fi
"$DEMO_TOOL" "${MODULE%.so}.instruments" >/dev/null || { echo "FAIL: the demo library is not written"; exit 1; }
"$BROKEN_SKINS" "${MODULE%.so}.instruments" || { echo "FAIL: the broken-skin instruments are not written"; exit 1; }

echo "=== $(basename "$VALIDATOR") --strictness-level $STRICTNESS $GUI_TEST_FLAGS on $COPY"
LAUNCH=()
if [ -z "$GUI_TEST_FLAGS" ] && [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "FAIL: the editor tests need xvfb-run"; exit 1; }
  LAUNCH=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
timeout -k 10 "$TIME_LIMIT" "${LAUNCH[@]}" "$VALIDATOR" --strictness-level "$STRICTNESS" $GUI_TEST_FLAGS "${EXTRA[@]}" \
  --output-dir "$WORK/log" --validate "$COPY" </dev/null
status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: $(basename "$VALIDATOR") exited with status $status"
  exit 1
fi
echo "PASS: $(basename "$VALIDATOR") on the $FORMAT plug-in"
exit 0
