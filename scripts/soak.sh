#!/usr/bin/env bash
# Builds the soak runner (with AddressSanitizer and UndefinedBehaviorSanitizer)
# and carries out COUNT seeded download runs from SEED on against the
# simulated machine with random fault plans.
#   scripts/soak.sh [SEED [COUNT [--quick]]]     (default: seed 1, 1000 runs)
# Thorough plans (the default) use every kind of fault the simulated machine
# has: NAKs; dropped, corrupted, short and long answers; answers held back;
# a machine switched on late; stations not ready, not connected, fatal or
# silent; the adapter pulled out during the run. --quick plans are the
# cheaper ones the CTest subset uses.
# Every run that breaks a check is printed with its plan; rerun it alone
# with scripts/soak.sh THAT_SEED 1. The summary ends with tables for
# docs/reliability.md; the whole output is also kept in
# <build>/soak-SEED-COUNT.txt. Exits non-zero when any run broke.
set -euo pipefail
cd "$(dirname "$0")/.."

seed=${1:-1}
count=${2:-1000}
build=${SOAK_BUILD_DIR:-build-soak}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVAK_SANITIZE=ON >/dev/null
cmake --build "$build" --target tervak-soak -j2
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
record="$build/soak-$seed-$count${3:+-quick}.txt"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$record"
set +e
"$build/tests/soak/tervak-soak" "$seed" "$count" ${3:+"$3"} | tee -a "$record"
status=${PIPESTATUS[0]}
set -e
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); kept in $record" | tee -a "$record"
exit "$status"
