#!/usr/bin/env bash
# A full backup and a no-change run of the engine beside rsync and cp, on the
# same generated data, each copy into an emptied destination (the reset is
# outside the timing). Prints one Markdown table.
#
#   bench/backup_bench.sh [path/to/backup_bench]
#
# Environment: KOVA_BENCH_DIR (default /tmp/kova-bench), KOVA_BENCH_SETS
# (default "a b c"), KOVA_BENCH_A_COUNT (100000), KOVA_BENCH_B_COUNT (10000),
# KOVA_BENCH_C_COUNT (4), KOVA_BENCH_REPS (3), KOVA_BENCH_KEEP=1 keeps the
# generated data. The tools take turns round by round, so a burst of other
# disk traffic hits all of them; each figure is the median of its rounds.
#   a: small files of 1-16 KiB   b: 1 KiB to 64 MiB, about 2 GiB   c: 1 GiB files
set -euo pipefail

BIN=${1:-build/h4-bench/bench/backup_bench}
ROOT=${KOVA_BENCH_DIR:-/tmp/kova-bench}
SETS=${KOVA_BENCH_SETS:-"a b c"}
REPS=${KOVA_BENCH_REPS:-3}
declare -A COUNT=([a]=${KOVA_BENCH_A_COUNT:-100000} [b]=${KOVA_BENCH_B_COUNT:-10000} [c]=${KOVA_BENCH_C_COUNT:-4})

[[ -x $BIN ]] || { echo "no benchmark program at $BIN" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is needed" >&2; exit 1; }

# Source plus one destination of each set, with a margin.
needed_kib=0
for set in $SETS; do
  case $set in
    a) per=$((COUNT[a] * 9)) ;;                       # about 8.5 KiB per file
    b) per=$((2 * 1024 * 1024 * COUNT[b] / 10000)) ;;
    c) per=$((1024 * 1024 * COUNT[c])) ;;
  esac
  needed_kib=$((needed_kib + 2 * per))
done
mkdir -p "$ROOT"
free_kib=$(df -Pk "$ROOT" | awk 'NR == 2 { print $4 }')
if ((free_kib < needed_kib * 11 / 10)); then
  echo "need about $((needed_kib / 1024 / 1024)) GiB free under $ROOT, have $((free_kib / 1024 / 1024)) GiB;" \
       "lower the KOVA_BENCH_*_COUNT values" >&2
  exit 1
fi

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

reset_destination() {
  rm -rf "$1"
  mkdir -p "$1"
  sync
}

# time_into <destination> <command...>: empties the destination, then times the command.
time_into() {
  local destination=$1
  shift
  reset_destination "$destination"
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  seconds "$start" "$end"
}

count_files() { find "$1" -type f | wc -l; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : sprintf("%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "| data | files | engine s | rsync -a --fsync s | cp -a s | bare loop s | engine / rsync | engine / bare |"
echo "|---|---|---|---|---|---|---|---|"
declare -A NOCHANGE
for set in $SETS; do
  src=$ROOT/src-$set
  dst=$ROOT/dst
  if [[ ! -f $ROOT/.ready-$set-${COUNT[$set]} ]]; then
    rm -rf "$src"
    "$BIN" generate "$set" "$src" "${COUNT[$set]}"
    touch "$ROOT/.ready-$set-${COUNT[$set]}"
  fi
  sync
  files=$(count_files "$src")

  e=() r=() c=() b=()
  for ((round = 0; round < REPS; round++)); do
    e+=("$(time_into "$dst" "$BIN" backup "$src" "$dst")")
    copied=$(count_files "$dst")
    [[ $copied == "$files" ]] || { echo "engine copied $copied of $files files" >&2; exit 1; }
    r+=("$(time_into "$dst" rsync -a --fsync "$src/" "$dst/")")
    c+=("$(time_into "$dst" cp -a "$src/." "$dst/")")
    b+=("$(time_into "$dst" "$BIN" bare "$src" "$dst")")
  done
  engine=$(median "${e[@]}") rsync_s=$(median "${r[@]}") cp_s=$(median "${c[@]}") bare_s=$(median "${b[@]}")
  echo "| $set | $files | $engine | $rsync_s | $cp_s | $bare_s | $(ratio "$engine" "$rsync_s") | $(ratio "$engine" "$bare_s") |"
  echo "  rounds $set: engine ${e[*]} / rsync ${r[*]} / cp ${c[*]} / bare ${b[*]}" >&2

  # No change: an identical destination made with cp -a (times kept).
  if [[ $set != c ]]; then
    reset_destination "$dst"
    cp -a "$src/." "$dst/"
    sync
    rn=() en=()
    for ((round = 0; round < REPS; round++)); do
      start=$(now); rsync -a "$src/" "$dst/"; end=$(now)
      rn+=("$(seconds "$start" "$end")")
      start=$(now); out=$("$BIN" backup "$src" "$dst"); end=$(now)
      en+=("$(seconds "$start" "$end")")
      [[ $out == *" files=0 "* ]] || { echo "the no-change run copied something: $out" >&2; exit 1; }
    done
    rsync_nc=$(median "${rn[@]}") engine_nc=$(median "${en[@]}")
    NOCHANGE[$set]="| $set | $files | $engine_nc | $rsync_nc | $(ratio "$engine_nc" "$rsync_nc") |"
  fi
  rm -rf "$dst"
  [[ ${KOVA_BENCH_KEEP:-0} == 1 ]] || { rm -rf "$src" "$ROOT/.ready-$set-${COUNT[$set]}"; }
done

if ((${#NOCHANGE[@]} > 0)); then
  echo
  echo "| no change | files | engine s | rsync -a s | engine / rsync |"
  echo "|---|---|---|---|---|"
  for set in $SETS; do [[ -n ${NOCHANGE[$set]:-} ]] && echo "${NOCHANGE[$set]}"; done
fi
