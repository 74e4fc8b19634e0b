#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVAK_SANITIZE=ON -DTERVAK_TEST_SITE_ROOT=ON
cmake --build build-test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build-test --output-on-failure -j2

# The Debian package from a Release tree (build-package): lintian, the
# desktop entry, install, each program's --version, purge.
bash tests/package/package_test.sh

# Fuzz targets (clang, libFuzzer) as regression tests: each runs every input
# committed in fuzz/corpus and fuzz/regressions once, so the same tree gives
# the same answer every time. Open-ended fuzzing is scripts/fuzz.sh SECONDS.
bash scripts/fuzz.sh --replay
