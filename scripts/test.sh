#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: once in the
# optimised build with warnings as errors, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then packs and checks the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
status=0
for preset in ci asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" || status=1
done

# The package is packed from the ci build: it has the release build's type and
# flags (warnings as errors and the tests beside it change nothing in the
# program), so it needs no third build.
echo "== package"
if scripts/package.sh ci >/dev/null; then
  tests/packaging/check_deb.sh build/ci || status=1
else
  status=1
fi
exit $status
