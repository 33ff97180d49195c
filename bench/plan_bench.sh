#!/usr/bin/env bash
# The dry-run plan of 100,000 files in 2,000 folders, as a whole process,
# against (a) an empty destination and (b) an identical copy made with cp -a,
# beside rsync's dry run on the same trees and a bare walk that stats every
# entry with 1 and 8 threads. Each figure is the median of RUNS runs with warm
# caches.
#
#   bench/plan_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds the Release build with -DKOVA_BUILD_BENCH=ON (default
# build/h3-bench). Trees are generated once under /tmp/kova-plan-bench and
# reused; remove that folder to start again.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/h3-bench}"
runs="${2:-7}"
plan_bench="$build/bench/plan_bench"
walk_bench="$build/bench/walk_bench"
work=/tmp/kova-plan-bench
src="$work/src"
empty="$work/empty"
copy="$work/copy"
# The multi-source planner puts the source into DESTINATION/<its name>.
profile_copy="$work/profile-copy"

for program in "$plan_bench" "$walk_bench"; do
  [[ -x "$program" ]] || { echo "missing $program: build with -DKOVA_BUILD_BENCH=ON" >&2; exit 1; }
done
command -v rsync >/dev/null || { echo "rsync is needed (apt-get install rsync)" >&2; exit 1; }

if [[ ! -d "$src" ]]; then
  mkdir -p "$work"
  "$plan_bench" generate "$src" 100000 2000
  cp -a "$src" "$copy"
  mkdir -p "$profile_copy"
  cp -a "$src" "$profile_copy/src"
fi
rm -rf "$empty" && mkdir -p "$empty"

# Median wall time of a command in milliseconds; its output is discarded.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

# Peak resident memory of one run in KiB.
peak_kib() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

# Warm the caches for both trees.
"$walk_bench" 8 "$src" "$copy" "$profile_copy" >/dev/null

echo "== plan_bench: $(nproc) cores, $runs runs each, median wall time of the whole process =="
printf '%-42s %10s %10s\n' "case" "ms" "peak KiB"
row() {
  local label="$1"
  shift
  printf '%-42s %10s %10s\n' "$label" "$(median_ms "$@")" "$(peak_kib "$@")"
}
row "walk, 1 thread  (src + copy)" "$walk_bench" 1 "$src" "$copy"
row "walk, 8 threads (src + copy)" "$walk_bench" 8 "$src" "$copy"
row "(a) plan vs empty" "$plan_bench" plan "$src" "$empty"
row "(a) plan vs empty, 1 thread" "$plan_bench" plan "$src" "$empty" 1
row "(a) profile plan vs empty" "$plan_bench" profile "$src" "$empty"
row "(a) rsync -an --delete vs empty" rsync -an --delete "$src/" "$empty/"
row "(b) plan vs copy" "$plan_bench" plan "$src" "$copy"
row "(b) plan vs copy, 1 thread" "$plan_bench" plan "$src" "$copy" 1
row "(b) profile plan vs copy" "$plan_bench" profile "$src" "$profile_copy"
row "(b) rsync -an --delete vs copy" rsync -an --delete "$src/" "$copy/"

echo
echo "== plan details (one run each) =="
"$plan_bench" plan-detail "$src" "$empty"
"$plan_bench" plan-detail "$src" "$copy"
"$plan_bench" profile-detail "$src" "$empty"
"$plan_bench" profile-detail "$src" "$profile_copy"
