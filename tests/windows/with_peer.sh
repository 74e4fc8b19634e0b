#!/usr/bin/env bash
# Runs a Windows test program under Wine with the line peer behind COM1:
# the peer's pseudo-terminal is what build-windows/com1.link points at.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
link=$1
shift
ready=$(mktemp)
/usr/bin/python3 "$here/line_peer.py" "$link" >"$ready" &
peer=$!
for _ in $(seq 100); do
  grep -q ready "$ready" && break
  sleep 0.05
done
rm -f "$ready"
rc=0
"$here/../../scripts/wine-run.sh" "$@" || rc=$?
kill "$peer" 2>/dev/null
wait "$peer" 2>/dev/null
exit $rc
