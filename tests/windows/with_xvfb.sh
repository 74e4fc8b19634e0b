#!/usr/bin/env bash
# Runs a command with a virtual X display of its own (Xvfb picks a free
# display number), for Windows programs with windows under Wine.
set -uo pipefail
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
