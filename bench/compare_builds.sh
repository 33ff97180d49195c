#!/usr/bin/env bash
# Two builds of the benchmarks taking turns on the same data, so that load and
# disk traffic hit both alike: the dry-run plan (plan_bench's trees) and a full
# backup of a generated set. Prints the median of each side and their ratio.
#
#   bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD
#
# Each BUILD is a bench-preset build folder (holding bench/plan_bench and
# bench/backup_bench). Environment: PLAN_RUNS (21), BACKUP_ROUNDS (9),
# BACKUP_COUNT (20000 files of set a), BACKUP_DIR (/tmp/kova-compare; a tmpfs
# such as /dev/shm/kova-compare leaves out the flush cost and shows the code's
# own), PLAN_TREES (/tmp/kova-plan-bench, made by bench/plan_bench.sh).
set -euo pipefail

before=${1:?before build folder}
after=${2:?after build folder}
plan_runs=${PLAN_RUNS:-21}
rounds=${BACKUP_ROUNDS:-9}
count=${BACKUP_COUNT:-20000}
data=${BACKUP_DIR:-/tmp/kova-compare}
trees=${PLAN_TREES:-/tmp/kova-plan-bench}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { local start end; start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N); echo $(((end - start) / 1000)); }

if [[ -d $trees/src ]]; then
  for case in "plan $trees/src $trees/empty" "plan $trees/src $trees/copy" \
              "profile $trees/src $trees/empty" "profile $trees/src $trees/profile-copy"; do
    b=() a=()
    for ((i = 0; i < plan_runs; i++)); do
      # shellcheck disable=SC2086
      b+=("$(ms "$before/bench/plan_bench" $case)") a+=("$(ms "$after/bench/plan_bench" $case)")
    done
    echo "$case: before $(median "${b[@]}") us, after $(median "${a[@]}") us, ratio $(ratio "$(median "${a[@]}")" "$(median "${b[@]}")")"
  done
else
  echo "no plan trees under $trees (run bench/plan_bench.sh once); plan skipped" >&2
fi

mkdir -p "$data"
[[ -d $data/src ]] || "$before/bench/backup_bench" generate a "$data/src" "$count"
one() {
  rm -rf "$data/dst" && mkdir -p "$data/dst" && sync
  "$1/bench/backup_bench" backup "$data/src" "$data/dst" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p'
}
b=() a=() r=()
for ((i = 0; i < rounds; i++)); do
  # Turns alternate who goes first, so neither side always finds a fresher disk.
  if ((i % 2 == 0)); then x=$(one "$before"); y=$(one "$after"); else y=$(one "$after"); x=$(one "$before"); fi
  b+=("$x") a+=("$y") r+=("$(ratio "$y" "$x")")
done
rm -rf "$data/dst"
echo "backup of $count files under $data: before $(median "${b[@]}") s (${b[*]}), after $(median "${a[@]}") s (${a[*]}),"
echo "  ratio of medians $(ratio "$(median "${a[@]}")" "$(median "${b[@]}")"), median of the turns' ratios $(median "${r[@]}")"
