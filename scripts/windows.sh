#!/usr/bin/env bash
# The Windows edition: installs the cross toolchain and Wine when missing,
# cross-builds into build-windows/ and, unless called with "build", runs the
# Windows tests under Wine (headless, in a prefix inside build-windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows

bash scripts/deps.sh windows

start=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
echo "Windows build: $((SECONDS - start)) s"
[ "${1:-}" = build ] && exit 0

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# COM1 of the prefix is a link of our own that each serial test points at
# its pseudo-terminal. Wine would otherwise map COM1 to /dev/ttyS0, which is
# the console on these machines.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start=$SECONDS
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$build/com1.link" /f >/dev/null
  wineserver -w
  echo "Wine prefix created: $((SECONDS - start)) s"
fi
grep -q 'com1.link' "$WINEPREFIX/system.reg" || { echo "COM1 is not mapped to com1.link" >&2; exit 1; }

# One Wine server for the whole run: programs start in 0.6 s instead of
# 2.5 s. Its helper processes are started here, away from CTest's pipes,
# which CTest would otherwise wait on until the test's time-out.
wineserver -p </dev/null >/dev/null 2>&1 || true  # may already run
trap 'wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
start=$SECONDS
rc=0
ctest --test-dir "$build" --output-on-failure -j2 || rc=$?
echo "Windows tests: $((SECONDS - start)) s"
exit $rc
