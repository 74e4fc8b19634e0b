#!/usr/bin/env bash
# Runs a command with a virtual X display, for Windows programs with windows
# under Wine: the display of the whole test run when scripts/windows.sh
# gives one (TERVAK_WINE_DISPLAY), else one of its own (Xvfb picks a free
# display number). One Wine server has one desktop, whose process lives on
# the X display of the first program that drew a window: a display of its
# own per test would take that desktop away from the next test when it ends.
set -uo pipefail
if [ -n "${TERVAK_WINE_DISPLAY:-}" ]; then
  DISPLAY=$TERVAK_WINE_DISPLAY exec "$@"
fi
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
for _ in $(seq 200); do
  [ -s "$number" ] && break
  sleep 0.05
done
display=$(head -n1 "$number")
rm -f "$number"
[ -n "$display" ] || { echo "Xvfb did not start" >&2; kill "$server" 2>/dev/null; exit 1; }
rc=0
DISPLAY=":$display" "$@" || rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $rc
