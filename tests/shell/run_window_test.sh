#!/usr/bin/env bash
# ctest entry of the window test: runs it inside its own virtual X server.
# Usage: run_window_test.sh PYTHON window_test.py PATH/TO/kovabackup
# Exit code 77 (skipped) with the reason printed when Xvfb is not installed.
set -euo pipefail
python=$1
script=$2
app=$3
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb (package xvfb) is not installed; the window test needs a virtual X server"
  exit 77
fi
# GTK, fontconfig and WebKit keep process-lifetime allocations that a sanitizer
# build would report as leaks; the application itself ends through _Exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# The server keeps its screen in a file (-fbdir), so the test can watch what
# the window shows from its very first frame (screen_watch.py).
screen=$(mktemp -d)
trap 'rm -rf "$screen"' EXIT
export KOVA_SCREEN_DIR=$screen
xvfb-run -a -s "-screen 0 1600x1000x24 -fbdir $screen" "$python" "$script" "$app"
