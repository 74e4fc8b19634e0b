#!/usr/bin/env bash
# Takes docs/tervak-dialog.png: the real Tervak window on a virtual X server
# (Xvfb), in the middle of a download to the simulated machine, started with
# its firmware folder on the command line (shown on the folder line).
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT_PNG] [SECONDS_INTO_THE_RUN]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$root/docs/tervak-dialog.png}"
delay="${3:-5}"
[ -d "$build" ] || { echo "no build directory $build" >&2; exit 1; }
build="$(cd "$build" && pwd)"
program="$build/src/ui/tervak"
[ -x "$program" ] || { echo "no program at $program: build the target tervak first" >&2; exit 1; }
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

tmp="$(mktemp -d /tmp/tervak-screenshot.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A private home for the settings, the desktop entry and the HEX files.
firmware="$tmp/firmware/v4.12"
mkdir -p "$tmp/config" "$tmp/data" "$tmp/run" "$tmp/work" "$firmware"
chmod 700 "$tmp/run"
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
unset QT_QPA_PLATFORM

# Five units of different sizes, in the segmented HEX form; ZUN is left out
# so that its row shows a missing file.
cd "$firmware"
for unit_size in RAX:5000 SEV:3500 TOL:14000 VIK:6000; do
  unit="${unit_size%%:*}"
  size="${unit_size##*:}"
  srec_cat -generate 0x80000 $((0x80000 + size)) -repeat-string "TERVAK $unit FIRMWARE " \
    -o "$unit.HEX" -intel -address-length=3 -output-block-size=32
done

# A free display number.
display=99
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

# Started elsewhere, given the folder: the dialog reads the files there.
cd "$tmp/work"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$program" -simulate "$firmware" >"$tmp/tervak.log" 2>&1 &
app_pid=$!
window="$(timeout 30 xdotool search --sync --onlyvisible --name 'Velmora Download' | head -n 1 || true)"
[ -n "$window" ] || { echo "the window did not appear" >&2; cat "$tmp/tervak.log" >&2; exit 1; }
sleep 1

# Enter gives Start (the default button).
xdotool windowfocus --sync "$window"
xdotool key Return
sleep "$delay"

mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
