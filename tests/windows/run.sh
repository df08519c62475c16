#!/usr/bin/env bash
# Runs the cross-compiled Windows build under Wine, headless: the unit test binaries through
# ctest in a fresh Wine prefix, then the end-to-end scenario with the built lumcrest.exe (in a
# fresh prefix of its own).
#
#   tests/windows/run.sh BUILD_DIR      (the build of `make build-windows-test`)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# No display, no dialogs, no debug chatter: nothing may wait for a user.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$build/wineprefix

rm -rf "$WINEPREFIX"
start=$SECONDS
wineboot -i </dev/null >/dev/null 2>&1
# Keep one Wine server for all test binaries instead of one per binary.
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
echo "windows: fresh Wine prefix in $((SECONDS - start)) s"

status=0
(cd "$build" && ctest --output-on-failure --timeout 600 </dev/null) || status=1
echo "windows: unit tests done after $((SECONDS - start)) s"

python3 "$here/e2e.py" "$build/lumcrest.exe" --workdir "$build" </dev/null || status=1
echo "windows: all done after $((SECONDS - start)) s"
exit $status
