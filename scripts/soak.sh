#!/usr/bin/env bash
# Builds the soak runner (with AddressSanitizer and UndefinedBehaviorSanitizer)
# and carries out COUNT seeded download runs from SEED on against the
# simulated machine with random fault plans.
#   scripts/soak.sh [SEED [COUNT [--quick]]]     (default: seed 1, 1000 runs)
#   SOAK_JOBS=N scripts/soak.sh SEED COUNT      (N runners at once, each on a
#                                                 contiguous share of the seeds)
#   scripts/soak.sh --combine FILE...            (one table for several outputs)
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

# Adds up the tables of several soak outputs (runners or chunks of seeds):
#   combine FIRST LAST DEPTH FILE...
combine() {
  local first=$1 last=$2 depth=$3
  shift 3
  awk -v first="$first" -v last="$last" -v depth="$depth" -v parts="$#" '
    /^BROKEN / { broken_lines = broken_lines $0 "\n"; getline; broken_lines = broken_lines $0 "\n" }
    /^  failed: / { line = substr($0, 11); n = line; sub(/.*: /, "", n); sub(/: [0-9]+$/, "", line); reasons[line] += n }
    /^\| runs \|/ { runs += $4 }
    /^\| successes \|/ { ok += $4 }
    /^\| failures explained/ { explained += $(NF - 1) }
    /^\| unexplained failures/ { unexplained += $(NF - 1) }
    /^\| runs with a broken check/ { broken += $(NF - 1) }
    /^\| answers spoiled/ { spoiled += $(NF - 3); frames += $(NF - 1) }
    /^\| time in runs/ { split($0, t, "|"); split(t[3], v, ","); secs += v[1]; if (v[2] + 0 > longest) longest = v[2] + 0 }
    /^\| [a-z ]+ \| [0-9]+ \| [0-9]+ \|$/ { split($0, f, "|"); k = f[2]; gsub(/^ +| +$/, "", k); with[k] += f[3]; failed[k] += f[4] }
    END {
      if (depth == "") depth = "thorough"
      printf "\n%d soak outputs added up:\n%s", parts, broken_lines
      for (r in reasons) printf "  failed: %s: %d\n", r, reasons[r]
      printf "\n| Soak, seeds %s..%s (%s) | |\n|---|---|\n", first, last, depth
      printf "| runs | %d |\n| successes | %d |\n| failures explained by their injected faults | %d |\n", runs, ok, explained
      printf "| unexplained failures | %d |\n", unexplained
      printf "| runs with a broken check (image not byte-exact, a buffer missing of 33, over its time bound, a file written or changed, port not reopened, ...) | %d |\n", broken
      printf "| answers spoiled / frames received | %d / %d |\n", spoiled, frames
      printf "| time in runs, longest run | %.0f s, %.2f s |\n\n", secs, longest
      printf "| Fault kind | runs with it | of them failed |\n|---|---|---|\n"
      fflush()
      for (k in with) printf "| %s | %d | %d |\n", k, with[k], failed[k] | "sort"
      close("sort")
    }' "$@"
}

if [ "${1:-}" = --combine ]; then
  # scripts/soak.sh --combine FILE...: one table for soak outputs of
  # consecutive seed ranges, e.g. a soak made in chunks.
  shift
  first=$(sed -n 's/^| Soak, seeds \([0-9]*\)\.\..*/\1/p' "$@" | sort -n | head -1)
  last=$(sed -n 's/^| Soak, seeds [0-9]*\.\.\([0-9]*\) .*/\1/p' "$@" | sort -n | tail -1)
  combine "$first" "$last" "" "$@"
  exit 0
fi

seed=${1:-1}
count=${2:-1000}
build=${SOAK_BUILD_DIR:-build-soak}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVAK_SANITIZE=ON -DTERVAK_TEST_SITE_ROOT=ON >/dev/null
cmake --build "$build" --target tervak-soak -j2
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
record="$build/soak-$seed-$count${3:+-quick}.txt"
jobs=${SOAK_JOBS:-1}
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$record"
set +e
if [ "$jobs" -le 1 ]; then
  "$build/tests/soak/tervak-soak" "$seed" "$count" ${3:+"$3"} | tee -a "$record"
  status=${PIPESTATUS[0]}
else
  # A run waits on the line most of its time, so several runners share the
  # cores well. Each keeps its own output; the tables are added up after.
  per=$(( (count + jobs - 1) / jobs ))
  parts=()
  pids=()
  for ((k = 0; k < jobs; k++)); do
    from=$((seed + k * per))
    n=$(( count - k * per < per ? count - k * per : per ))
    [ "$n" -gt 0 ] || break
    part="$build/soak-$seed-$count${3:+-quick}.part$k.txt"
    parts+=("$part")
    "$build/tests/soak/tervak-soak" "$from" "$n" ${3:+"$3"} >"$part" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  # Each runner's output, marked so that only the sum below reads as a table.
  for ((k = 0; k < ${#parts[@]}; k++)); do sed "s/^/[runner $k] /" "${parts[$k]}" >>"$record"; done
  combine "$seed" "$((seed + count - 1))" "${3:+quick}" "${parts[@]}" | tee -a "$record"
  rm -f "${parts[@]}"
fi
set -e
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); kept in $record" | tee -a "$record"
exit "$status"
