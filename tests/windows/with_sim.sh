#!/usr/bin/env bash
# Runs a Windows download test under Wine against tervak-sim (the Linux
# build) on the pseudo-terminal that COM1's link points at, in a fresh work
# directory; then stops the machine, which writes the images it received,
# and compares them with the images the test expects.
#   with_sim.sh [--sim-arg ARG]... [--compare "UNIT ..."] [--disconnect] [--hashes]
#               LINK SIM WORK PROGRAM [ARGS...]
# --compare: the units whose images must be byte-exact (default RAX ZUN;
# "" for none); --disconnect: the machine must have received the link's
# disconnect frame; --hashes: the SHA-256 lines the test wrote to HASHES
# must match the HEX files. The test finds the machine's log in
# TERVAK_SIM_LOG.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim_args=() compare="RAX ZUN" disconnect=0 hashes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sim-arg) sim_args+=("$2"); shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    --disconnect) disconnect=1; shift ;;
    --hashes) hashes=1; shift ;;
    *) break ;;
  esac
done
link=$1 sim=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
ready=$work.sim.log
rm -f "$ready"
"$sim" --out "$work/RECEIVED" --link "$link" --erase-time 0.05 --program-time 0.05 ${sim_args[@]+"${sim_args[@]}"} >"$ready" 2>&1 &
machine=$!
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  sleep 0.05
done
rc=0
(cd "$work" && TERVAK_SIM_LOG="$ready" "$here/../../scripts/wine-run.sh" "$@") || rc=$?
kill -TERM "$machine" 2>/dev/null
wait "$machine" 2>/dev/null
cat "$ready"
[ $rc -eq 0 ] || exit $rc
for unit in $compare; do
  for kind in bin base start; do
    if ! cmp "$work/EXPECTED/$unit.$kind" "$work/RECEIVED/$unit.$kind"; then
      echo "$unit.$kind: the machine did not receive the expected image" >&2
      rc=1
    fi
  done
done
[ $rc -eq 0 ] && [ -n "$compare" ] && echo "$compare: images byte-exact in the simulated machine"
if [ $disconnect = 1 ]; then
  if grep -q "^disconnect frame received" "$ready"; then
    echo "the machine received the disconnect frame"
  else
    echo "the machine did not receive the disconnect frame" >&2
    rc=1
  fi
fi
if [ $hashes = 1 ]; then
  if (cd "$work" && sha256sum --quiet -c HASHES); then
    echo "the SHA-256 of the report and the history match sha256sum"
  else
    echo "the SHA-256 of the report or the history is wrong" >&2
    rc=1
  fi
fi
exit $rc
