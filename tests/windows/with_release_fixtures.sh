#!/usr/bin/env bash
# Runs a Windows release test under Wine in WORK, after make_fixtures.sh has
# made the signed release folders there with the Linux openssl.
#   with_release_fixtures.sh WORK PROGRAM [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift
bash "$here/../release/make_fixtures.sh" "$work" || exit 1
cd "$work" && exec "$here/../../scripts/wine-run.sh" "$@"
