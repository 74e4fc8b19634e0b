#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each one for a
# bounded time, starting from its seed corpus in fuzz/corpus/<target>.
#   scripts/fuzz.sh --replay [TARGET ...]     (every committed input once)
#   scripts/fuzz.sh [SECONDS] [TARGET ...]    (default: 60 seconds, every target)
#   scripts/fuzz.sh --campaign HOURS [TARGET ...]
#   scripts/fuzz.sh --campaign-runs N [TARGET ...]
# Replay is the regression test that scripts/test.sh runs: each target runs
# every file of fuzz/corpus/<target> and fuzz/regressions/<target> once, and
# nothing else, so it gives the same answer every time on the same tree.
# The targets work in a private directory of their own, so every path
# given to them is absolute. New inputs go to <build>/corpus/<target>, crashes to <build>/artifacts/.
# Exits non-zero when a target finds a crash or a broken invariant; the
# input that did it is named and printed in base64: once the bug is fixed,
# save it as fuzz/regressions/<target>/<what-it-shows> (base64 -d) so that
# every later replay runs it.
#
# Campaign mode, for long runs outside CI: HOURS (may be a fraction) of wall
# time shared evenly between the targets, run one after the other. A target
# that ran without a failure has the inputs it found merged into
# fuzz/corpus/<target> with libFuzzer's -merge=1: only those that add
# coverage to what the corpus already reaches are copied, and the corpus's
# own files (regression cases among them) stay. The summary (executions,
# rate, coverage, corpus size) goes to the terminal and to
# <build>/campaign-<date>.txt; commit the grown corpus afterwards.
# --campaign-runs N is the same campaign bounded by executions instead of
# time: each target runs N inputs, however long that takes.
set -uo pipefail
cd "$(dirname "$0")/.."

campaign=""
runs_limit=""
replay=""
if [ "${1:-}" = "--replay" ]; then
  replay=1
  shift
  seconds=""
elif [ "${1:-}" = "--campaign" ]; then
  campaign=${2:?"--campaign needs HOURS"}
  shift 2
  seconds=""
elif [ "${1:-}" = "--campaign-runs" ]; then
  runs_limit=${2:?"--campaign-runs needs N"}
  campaign="runs $runs_limit"
  shift 2
  seconds=0
else
  seconds=${1:-60}
  shift || true
fi
build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
all_targets=(hex rx settings options history fleet release queue)
targets=("${@:-${all_targets[@]}}")
if [ -n "$campaign" ] && [ -z "$runs_limit" ]; then
  seconds=$(awk -v h="$campaign" -v n="${#targets[@]}" 'BEGIN { s = int(h * 3600 / n); print (s < 1 ? 1 : s) }')
fi

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j2 || exit 1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# The HEX reader takes its 2,000,000-byte capture area for every file: clear
# shadow memory in place rather than by remapping, which is far faster here.
export ASAN_OPTIONS="$ASAN_OPTIONS:clear_shadow_mmap_threshold=1000000000"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

# The last coverage line of a libFuzzer log: "cov: N ft: N corp: N/SIZE".
coverage() {
  grep -E '^#[0-9]+.*cov: ' "$1" | tail -1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [0-9]+\/[^ ]+).*/\1/'
}

status=0
summary=()
# Named by time and targets, so campaigns of different targets may run at once.
stamp=$(date -u +%Y%m%dT%H%M%SZ)-$(IFS=-; echo "${targets[*]}")
mkdir -p "$build/artifacts"
# Prints each input a failed run left in the artifacts, in base64, so that a
# finding seen only in a log can be saved into the tree.
print_findings() {
  local t=$1 since=$2 f
  for f in "$build/artifacts/$t-"*; do
    [ -f "$f" ] && [ "$f" -nt "$since" ] || continue
    echo "finding of fuzz_$t: $f ($(stat -c %s "$f") bytes), base64:"
    base64 -w 76 "$f"
  done
}

for t in "${targets[@]}"; do
  exe="$build/fuzz_$t"
  seeds="$PWD/fuzz/corpus/$t"
  if [ -n "$replay" ]; then
    # Every committed input once, in a stable order; libFuzzer stops at the
    # first failure and names it.
    log="$build/replay_$t.log"
    mapfile -d '' inputs < <(find "$seeds" "$PWD/fuzz/regressions/$t" -type f -print0 2>/dev/null | sort -z)
    if [ ${#inputs[@]} -eq 0 ]; then
      status=1
      summary+=("fuzz_$t: no committed input to replay")
      continue
    fi
    echo "== fuzz_$t: replaying ${#inputs[@]} inputs"
    "$exe" -timeout=20 -rss_limit_mb=4096 -artifact_prefix="$build/artifacts/$t-" "${inputs[@]}" >"$log" 2>&1
    rc=$?
    if [ $rc -ne 0 ]; then
      status=1
      tail -n 60 "$log"
      # libFuzzer names each input as it runs it: the last one failed.
      failing=$(sed -n 's/^Running: //p' "$log" | tail -1)
      summary+=("fuzz_$t: FAILED on the committed input ${failing:-?} (log: $log)")
    else
      summary+=("fuzz_$t: ${#inputs[@]} inputs replayed, no failure")
    fi
    continue
  fi
  if [ -n "$campaign" ]; then
    work="$build/campaign/$stamp/$t"
    log="$build/campaign/$stamp/fuzz_$t.log"
  else
    work="$build/corpus/$t"
    log="$build/fuzz_$t.log"
  fi
  mkdir -p "$work"
  if [ -n "$runs_limit" ]; then
    echo "== fuzz_$t for $runs_limit executions"
    bound=(-runs="$runs_limit")
  else
    echo "== fuzz_$t for ${seconds}s"
    bound=(-max_total_time="$seconds")
  fi
  started=$SECONDS
  marker="$build/fuzz_$t.start"
  touch "$marker"
  regressions=()
  [ -d "fuzz/regressions/$t" ] && regressions=("$PWD/fuzz/regressions/$t")
  "$exe" "${bound[@]}" -timeout=20 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$work" "$seeds" "${regressions[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  took=$((SECONDS - started))
  if [ $rc -ne 0 ]; then
    status=1
    tail -n 60 "$log"
    print_findings "$t" "$marker"
    summary+=("fuzz_$t: FAILED after ${runs:-?} executions (log: $log)")
  elif [ -n "$campaign" ]; then
    before=$(find "$seeds" -type f | wc -l)
    "$exe" -merge=1 -timeout=20 -rss_limit_mb=4096 -max_len=4096 "$seeds" "$work" >"$log.merge" 2>&1 ||
      { status=1; summary+=("fuzz_$t: merge FAILED (log: $log.merge)"); continue; }
    after=$(find "$seeds" -type f | wc -l)
    summary+=("fuzz_$t: ${runs:-?} executions in ${took}s (${rate:-?}/s), 0 failures; $(coverage "$log"); corpus fuzz/corpus/$t: $before -> $after files")
  else
    summary+=("fuzz_$t: ${runs:-?} executions in ${seconds}s (${rate:-?}/s), no failure")
  fi
done
printf '%s\n' "${summary[@]}"
if [ -n "$campaign" ]; then
  {
    echo "campaign $stamp: ${runs_limit:+$runs_limit executions per target}${runs_limit:-$campaign h} on $(nproc) cores, load average before the end: $(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%s\n' "${summary[@]}"
  } >"$build/campaign-$stamp.txt"
  echo "summary: $build/campaign-$stamp.txt"
fi
exit $status
