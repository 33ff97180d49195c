#!/usr/bin/env bash
# Sizing speed of the folder browser's walks, with warm caches:
#  1. calculate_paths_size of a generated 100,000-file tree, beside `du -s` of
#     the same tree (goal: no slower than du -s);
#  2. the depth-1 listing of / on this machine with sizes, which the window
#     waited for at start, and what the page asks now: the names of / (goal:
#     well under a second), then its folders' sizes in the background.
# Usage: bench/size_bench.sh [build folder]   (default build/h5-bench, built with
#   -DCMAKE_BUILD_TYPE=Release -DKOVA_BUILD_BENCH=ON)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/h5-bench}
program=$build/bench/size_bench
runs=${RUNS:-5}
[[ -x $program ]] || { echo "no $program: build the size_bench target first" >&2; exit 1; }

tree=$(mktemp -d /tmp/kova-size-bench-XXXXXX)
trap 'rm -rf "$tree"' EXIT

"$program" make-tree "$tree" 100000

# Best and median wall time of a command over $runs runs, after one warm-up.
time_command() {
  "$@" > /dev/null
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  local best median
  best=$(echo "$sorted" | head -1)
  median=$(echo "$sorted" | sed -n "$((runs / 2 + 1))p")
  printf 'best %d.%d ms, median %d.%d ms over %d runs' $((best / 1000)) $((best % 1000 / 100)) \
    $((median / 1000)) $((median % 1000 / 100)) "$runs"
}

echo "== 100,000 files in $(find "$tree" -type d | wc -l) folders under $tree"
"$program" paths "$tree" 1 | sed 's/^.*(/calculate_paths_size result: (/'
echo "calculate_paths_size (in process): $("$program" paths "$tree" "$runs" | sed 's/^[^:]*: //')"
echo "size_bench paths (whole process): $(time_command "$program" paths "$tree" 1)"
echo "du -s:                             $(time_command du -s "$tree")"

echo "== listing of / at depth 1 with sizes (what the window waited for at start before the names came first)"
"$program" listing / 1 "$runs"
echo "== the start now: the names of /, then its folders' sizes in the background"
"$program" start / "$runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
