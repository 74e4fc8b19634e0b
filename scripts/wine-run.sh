#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the Windows build's own
# prefix (scripts/windows.sh creates it). CMake's emulator for the tests.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build-windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# wine64 itself: the "wine" launcher complains that wine32 is missing.
exec /usr/lib/wine/wine64 "$@"
