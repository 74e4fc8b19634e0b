#!/usr/bin/env bash
# The Windows edition: installs the cross toolchain and Wine when missing,
# cross-builds into build-windows/ and, unless called with "build", runs the
# Windows tests under Wine (headless, in a prefix inside build-windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows

bash scripts/deps.sh windows
bash scripts/deps.sh

start=$SECONDS
# The Linux side of the download test: tervak-sim, the simulated machine.
cmake -S . -B "$build/linux-sim" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVAK_TESTS=OFF >/dev/null
cmake --build "$build/linux-sim" --target tervak-sim
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTERVAK_SIM_PROGRAM="$build/linux-sim/src/sim/tervak-sim" >/dev/null
cmake --build "$build"
echo "Windows build: $((SECONDS - start)) s"
[ "${1:-}" = build ] && exit 0

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# COM1 of the prefix is a link of our own that each serial test points at
# its pseudo-terminal; COM2..COM8 are mapped to nothing. Wine maps the first
# /dev/ttyS* it finds to the first COM port left free, and /dev/ttyS0 is the
# console on these machines: it must stay outside COM1..COM8.
map_ports() {
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    printf '"COM1"="%s"\r\n' "$build/com1.link"
    for n in 2 3 4 5 6 7 8; do printf '"COM%s"=""\r\n' "$n"; done
  } >"$build/ports.reg"
  /usr/lib/wine/wine64 regedit /S "$(/usr/lib/wine/wine64 winepath -w "$build/ports.reg" 2>/dev/null)" >/dev/null 2>&1
  wineserver -w
}
ports_safe() {
  [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$build/com1.link" ] || return 1
  for n in 2 3 4 5 6 7 8; do
    case "$(readlink "$WINEPREFIX/dosdevices/com$n" 2>/dev/null)" in /dev/tty*) return 1 ;; esac
  done
}
# Windows drawn by Wine itself, not by an X window manager (there is none
# on the virtual display): Wine then gives the focus itself, so Enter and
# Esc reach the dialog, and hiding a window does not stall.
unmanaged_windows() {
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start=$SECONDS
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  wineserver -w
  map_ports
  unmanaged_windows
  echo "Wine prefix created: $((SECONDS - start)) s"
fi
grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" || unmanaged_windows

# One Wine server for the whole run: programs start in 0.6 s instead of
# 2.5 s. Its helper processes are started here, away from CTest's pipes,
# which CTest would otherwise wait on until the test's time-out.
wineserver -p </dev/null >/dev/null 2>&1 || true  # may already run
# And one virtual display for every Windows program of the run: the
# server's one desktop is made by whichever program needs it first and
# lives on that program's display; on this one it stays to the end of the
# run (a test's own display would end with that test, and a program without
# a display would leave the desktop unable to show any window).
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 200); do
  [ -s "$display_file" ] && break
  sleep 0.05
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export TERVAK_WINE_DISPLAY=":$(head -n1 "$display_file")"
export DISPLAY=$TERVAK_WINE_DISPLAY
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
if ! ports_safe; then
  # An older prefix: map the ports again and let the server take them up.
  wineserver -k 2>/dev/null || true
  map_ports
  wineserver -p </dev/null >/dev/null 2>&1 || true
  /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
  ports_safe || { echo "COM1..COM8 of the Wine prefix are not mapped safely" >&2; exit 1; }
fi
start=$SECONDS
rc=0
ctest --test-dir "$build" --output-on-failure -j2 || rc=$?
echo "Windows tests: $((SECONDS - start)) s"
exit $rc
