#!/usr/bin/env bash
# Runs the Windows download test under Wine against tervak-sim (the Linux
# build) on the pseudo-terminal that COM1's link points at, in a fresh work
# directory; then stops the machine, which writes the images it received,
# and compares them with the images the test expects.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
link=$1 sim=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
ready=$(mktemp)
"$sim" --out "$work/RECEIVED" --link "$link" --erase-time 0.05 --program-time 0.05 >"$ready" 2>&1 &
machine=$!
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  sleep 0.05
done
rc=0
(cd "$work" && "$here/../../scripts/wine-run.sh" "$@") || rc=$?
kill -TERM "$machine" 2>/dev/null
wait "$machine" 2>/dev/null
cat "$ready"
rm -f "$ready"
[ $rc -eq 0 ] || exit $rc
for unit in RAX ZUN; do
  for kind in bin base start; do
    if ! cmp "$work/EXPECTED/$unit.$kind" "$work/RECEIVED/$unit.$kind"; then
      echo "$unit.$kind: the machine did not receive the expected image" >&2
      rc=1
    fi
  done
done
[ $rc -eq 0 ] && echo "RAX and ZUN images byte-exact in the simulated machine"
exit $rc
