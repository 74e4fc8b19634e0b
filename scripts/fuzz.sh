#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each one for a
# bounded time, starting from its seed corpus in fuzz/corpus/<target>.
#   scripts/fuzz.sh [SECONDS] [TARGET ...]    (default: 60 seconds, every target)
# The targets work in a private directory of their own, so every path
# given to them is absolute. New inputs go to <build>/corpus/<target>, crashes to <build>/artifacts/.
# Exits non-zero when a target finds a crash or a broken invariant; the
# input that did it is named in the output: add it to fuzz/corpus/<target>
# as a regression case once the bug is fixed.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
all_targets=(hex rx settings options)
targets=("${@:-${all_targets[@]}}")

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j2 || exit 1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# The HEX reader takes its 2,000,000-byte capture area for every file: clear
# shadow memory in place rather than by remapping, which is far faster here.
export ASAN_OPTIONS="$ASAN_OPTIONS:clear_shadow_mmap_threshold=1000000000"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

status=0
summary=()
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  exe="$build/fuzz_$t"
  work="$build/corpus/$t"
  log="$build/fuzz_$t.log"
  mkdir -p "$work"
  echo "== fuzz_$t for ${seconds}s"
  "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$work" "$PWD/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -ne 0 ]; then
    status=1
    tail -n 60 "$log"
    summary+=("fuzz_$t: FAILED after ${runs:-?} executions (log: $log)")
  else
    summary+=("fuzz_$t: ${runs:-?} executions in ${seconds}s, no failure")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
