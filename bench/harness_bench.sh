#!/usr/bin/env bash
# What the user waits for, measured the way the window asks for it: through
# kova-harness (the real dispatcher and command table, replies and events on
# standard output), beside the peers on the same generated data.
#
#   bench/harness_bench.sh [BUILD_DIR]        (default build/bench)
#
# 1. Dry run: `preview_sync` of a tree of new files (ExactMirror into an empty
#    folder), the whole reply read from a pipe, beside `rsync -an --delete`;
#    wall time and peak memory (maximum resident size) of each process.
# 2. Backup of small files (1-16 KiB): `run_profile_sync` (SafeBackup, one
#    source, the report written into the destination), beside
#    `rsync -a --fsync` and the bare durable copy loop of `backup_bench bare`
#    with one thread and with four.
# 3. Backup of the mixed set (1 KiB to 64 MiB, about 2 GiB) and of large files
#    (1 GiB each), beside `rsync -a --fsync`, and beside the harness of an
#    earlier build when KOVA_BENCH_BEFORE names its build folder.
#
# The tools take turns round by round (the order rotates), so load and disk
# traffic hit all of them alike; each figure is the median of its rounds.
# Every copy goes into a folder of its own that is removed only after the
# rounds of its set: removing a tree just before the next copy makes ext4
# search past the freshly freed inodes and would charge that to whoever runs
# next. The data stays on the disk of KOVA_BENCH_DIR (not tmpfs: flushes are
# what is measured) and is removed at the end unless KOVA_BENCH_KEEP=1, which
# also keeps the dry run's trees for the next pass.
#
# Environment: KOVA_BENCH_DIR (/tmp/kova-harness-bench), KOVA_BENCH_PARTS
# ("dry small mixed"), KOVA_BENCH_DRY_COUNTS ("100000 1000000"),
# KOVA_BENCH_DRY_RUNS (5), KOVA_BENCH_DRY_NAMES ("long": relative paths of
# about 87 characters in place of about 33), KOVA_BENCH_CPUS (a taskset list
# such as "0,1": the dry run and rsync both on those cores),
# KOVA_BENCH_SMALL_COUNTS ("24000 100000"),
# KOVA_BENCH_ROUNDS (3), KOVA_BENCH_MIXED_SETS ("b c"), KOVA_BENCH_BEFORE,
# KOVA_BENCH_KEEP.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/bench}" && pwd)"
root=${KOVA_BENCH_DIR:-/tmp/kova-harness-bench}
parts=${KOVA_BENCH_PARTS:-"dry small mixed"}
dry_counts=${KOVA_BENCH_DRY_COUNTS:-"100000 1000000"}
dry_runs=${KOVA_BENCH_DRY_RUNS:-5}
dry_names=${KOVA_BENCH_DRY_NAMES:-}
pin=()
[[ -z ${KOVA_BENCH_CPUS:-} ]] || pin=(taskset -c "$KOVA_BENCH_CPUS")
small_counts=${KOVA_BENCH_SMALL_COUNTS:-"24000 100000"}
rounds=${KOVA_BENCH_ROUNDS:-3}
mixed_sets=${KOVA_BENCH_MIXED_SETS:-"b c"}
before=${KOVA_BENCH_BEFORE:-}

harness=$build/tools/harness/kova-harness
plan_bench=$build/bench/plan_bench
backup_bench=$build/bench/backup_bench
for program in "$harness" "$plan_bench" "$backup_bench"; do
  [[ -x $program ]] || { echo "missing $program: build with the bench preset" >&2; exit 1; }
done
[[ -z $before || -x $before/tools/harness/kova-harness ]] || { echo "no harness in $before" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
mkdir -p "$root"
[[ $(stat -f -c %T "$root") != tmpfs ]] || { echo "$root is on tmpfs; flushes cost nothing there" >&2; exit 1; }

cleanup() { [[ ${KOVA_BENCH_KEEP:-0} == 1 ]] || rm -rf "$root"; }
trap cleanup EXIT

# median FILE FIELD: the median of one column of a file of "seconds peak_kib" lines.
median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
json_text() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

# timed FILE COMMAND...: runs the command, appends "seconds peak_kib" to FILE.
timed() {
  local out=$1
  shift
  local start end peak status=0
  start=$(date +%s%N)
  /usr/bin/time -o "$root/time-out" -f '%M' "$@" >/dev/null 2>"$root/time-err" || status=$?
  end=$(date +%s%N)
  if ((status != 0)); then
    echo "failed ($status): $*" >&2
    cat "$root/time-err" >&2
    exit 1
  fi
  peak=$(tail -n 1 "$root/time-out")
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $peak" >>"$out"
}

load_note() { echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"; }

# ---------------------------------------------------------------- dry run

# The whole reply is read from a pipe; its end must carry the plan's totals.
preview() {
  local source=$1 empty=$2 count=$3
  printf '{"id":1,"cmd":"preview_sync","args":{"sourceDir":"%s","destDir":"%s","mode":"ExactMirror","missingPolicy":"RestoreToDestination"}}\n' \
    "$(json_text "$source")" "$(json_text "$empty")" | "$harness" | tail -c 200 |
    grep -q "\"total_files_to_copy\":$count," || { echo "preview of $source gave no complete reply" >&2; exit 1; }
}
export -f preview json_text
export harness

dry_run() {
  local count=$1
  local source=$root/dry-$count empty=$root/empty
  mkdir -p "$empty"
  [[ -d $source ]] || "$plan_bench" generate "$source" "$count" $((count / 50)) $dry_names >/dev/null
  sync  # a tree still being written back slows every walk of it
  "$plan_bench" plan "$source" "$empty" >/dev/null  # warm the caches
  rsync -an --delete "$source/" "$empty/"
  rm -f "$root/ours" "$root/rsync"
  for ((run = 0; run < dry_runs; run++)); do
    if ((run % 2 == 0)); then
      timed "$root/ours" "${pin[@]}" bash -c "preview '$source' '$empty' $count"
      timed "$root/rsync" "${pin[@]}" rsync -an --delete "$source/" "$empty/"
    else
      timed "$root/rsync" "${pin[@]}" rsync -an --delete "$source/" "$empty/"
      timed "$root/ours" "${pin[@]}" bash -c "preview '$source' '$empty' $count"
    fi
  done
  # The harness's own peak: the shell and tail around it are measured apart.
  local peak
  printf '{"id":1,"cmd":"preview_sync","args":{"sourceDir":"%s","destDir":"%s","mode":"ExactMirror","missingPolicy":"RestoreToDestination"}}\n' \
    "$(json_text "$source")" "$(json_text "$empty")" | /usr/bin/time -o "$root/time-out" -f '%M' "${pin[@]}" "$harness" >/dev/null
  peak=$(tail -n 1 "$root/time-out")
  # The idle harness (started, given no request) is not the plan's.
  local idle
  /usr/bin/time -o "$root/time-out" -f '%M' "$harness" </dev/null >/dev/null
  idle=$(tail -n 1 "$root/time-out")
  local ours_s rsync_s rsync_kib
  ours_s=$(median "$root/ours" 1)
  rsync_s=$(median "$root/rsync" 1)
  rsync_kib=$(median "$root/rsync" 2)
  echo "| $count | $ours_s | $peak KiB ($(awk -v k="$peak" -v i="$idle" -v n="$count" 'BEGIN { printf "%.0f", (k - i) * 1024 / n }') B/file beyond the idle $idle KiB) | $rsync_s | $rsync_kib KiB | $(ratio "$ours_s" "$rsync_s") |"
  echo "  runs $count: ours $(cut -d' ' -f1 "$root/ours" | tr '\n' ' ')/ rsync $(cut -d' ' -f1 "$root/rsync" | tr '\n' ' ')" >&2
  [[ ${KOVA_BENCH_KEEP:-0} == 1 ]] || rm -rf "$source"
}

# ---------------------------------------------------------------- backups

# backup_through HARNESS SOURCE DESTINATION: run_profile_sync as the page
# starts it; the reply must report success.
backup_through() {
  local program=$1 source=$2 destination=$3 reply
  reply=$(printf '{"id":1,"cmd":"run_profile_sync","args":{"profile":{"id":"bench","name":"bench","sources":["%s"],"destination":"%s","mode":"SafeBackup","log_level":"errors_only"}}}\n' \
    "$(json_text "$source")" "$(json_text "$destination")" | "$program" | grep '^{"id":1,')
  [[ $reply == *'"success":true'* ]] || { echo "run into $destination failed: ${reply:0:300}" >&2; exit 1; }
}
export -f backup_through

# One turn of every tool on a set, each into a new folder; prints nothing.
declare -A tool_command
turn() {
  local set=$1 round=$2
  shift 2
  local tools=("$@")
  local n=${#tools[@]}
  for ((i = 0; i < n; i++)); do
    local tool=${tools[(i + round) % n]}
    local destination=$root/out-$set-$tool-$round
    mkdir -p "$destination"
    sync
    timed "$root/t-$set-$tool" bash -c "${tool_command[$tool]//@DST@/$destination}"
  done
}

files_in() { find "$1" -type f | wc -l; }

small_files() {
  local count=$1
  local source=$root/small-$count
  [[ -d $source ]] || "$backup_bench" generate a "$source" "$count"
  sync
  tool_command=(
    [engine]="backup_through '$harness' '$source' '@DST@'"
    [rsync]="rsync -a --fsync '$source' '@DST@/'"
    [bare1]="'$backup_bench' bare '$source' '@DST@/copy' 1"
    [bare4]="'$backup_bench' bare '$source' '@DST@/copy' 4"
  )
  rm -f "$root"/t-small-*
  for ((round = 0; round < rounds; round++)); do turn small "$round" engine rsync bare1 bare4; done
  local copied
  copied=$(files_in "$root/out-small-engine-0/$(basename "$source")")
  [[ $copied == "$count" ]] || { echo "the engine copied $copied of $count files" >&2; exit 1; }
  local e r b1 b4
  e=$(median "$root/t-small-engine" 1)
  r=$(median "$root/t-small-rsync" 1)
  b1=$(median "$root/t-small-bare1" 1)
  b4=$(median "$root/t-small-bare4" 1)
  echo "| $count | $e | $r | $b1 | $b4 | $(ratio "$e" "$r") | $(ratio "$e" "$b1") |"
  for tool in engine rsync bare1 bare4; do
    echo "  rounds $count $tool: $(cut -d' ' -f1 "$root/t-small-$tool" | tr '\n' ' ')" >&2
  done
  rm -rf "$root"/out-small-* "$source"
}

mixed() {
  local set=$1 source=$root/set-$1
  [[ -d $source ]] || "$backup_bench" generate "$set" "$source"
  sync
  tool_command=(
    [engine]="backup_through '$harness' '$source' '@DST@'"
    [rsync]="rsync -a --fsync '$source' '@DST@/'"
  )
  local tools=(engine rsync)
  if [[ -n $before ]]; then
    tool_command[before]="backup_through '$before/tools/harness/kova-harness' '$source' '@DST@'"
    tools+=(before)
  fi
  rm -f "$root"/t-"$set"-*
  for ((round = 0; round < rounds; round++)); do
    turn "$set" "$round" "${tools[@]}"
    rm -rf "$root"/out-"$set"-*  # few and large files: nothing to search past
  done
  local e r line
  e=$(median "$root/t-$set-engine" 1)
  r=$(median "$root/t-$set-rsync" 1)
  line="| $set | $(files_in "$source") | $e | $r | $(ratio "$e" "$r") |"
  if [[ -n $before ]]; then
    local b
    b=$(median "$root/t-$set-before" 1)
    line+=" $b | $(ratio "$e" "$b") |"
  fi
  echo "$line"
  for tool in "${tools[@]}"; do echo "  rounds $set $tool: $(cut -d' ' -f1 "$root/t-$set-$tool" | tr '\n' ' ')" >&2; done
  rm -rf "$source"
}

# ---------------------------------------------------------------- the report

echo "harness_bench: $(load_note)"
for part in $parts; do
  case $part in
    dry)
      echo
      echo "| new files | preview_sync s | peak | rsync -an --delete s | rsync peak | ratio |"
      echo "|---:|---:|---:|---:|---:|---:|"
      for count in $dry_counts; do dry_run "$count"; done
      ;;
    small)
      echo
      echo "| files | run_profile_sync s | rsync -a --fsync s | bare loop, 1 thread s | bare loop, 4 threads s | / rsync | / bare 1 |"
      echo "|---:|---:|---:|---:|---:|---:|---:|"
      for count in $small_counts; do small_files "$count"; done
      ;;
    mixed)
      echo
      header="| set | files | run_profile_sync s | rsync -a --fsync s | / rsync |"
      rule="|---|---:|---:|---:|---:|"
      [[ -z $before ]] || { header+=" earlier build s | / earlier |"; rule+="---:|---:|"; }
      echo "$header"
      echo "$rule"
      for set in $mixed_sets; do mixed "$set"; done
      ;;
    *) echo "unknown part $part" >&2; exit 2 ;;
  esac
done
echo
echo "harness_bench: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
