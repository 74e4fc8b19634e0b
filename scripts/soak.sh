#!/usr/bin/env bash
# Builds the soak runner (with AddressSanitizer and UndefinedBehaviorSanitizer)
# and carries out COUNT seeded download runs from SEED on against the
# simulated machine with random fault plans.
#   scripts/soak.sh [SEED [COUNT [--quick]]]     (default: seed 1, 1000 runs)
# Every run that breaks a check is printed with its plan; rerun it alone
# with scripts/soak.sh THAT_SEED 1. Exits non-zero when any run broke.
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
exec "$build/tests/soak/tervak-soak" "$seed" "$count" ${3:+"$3"}
