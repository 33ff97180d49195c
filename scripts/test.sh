#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: once in the
# optimised build with warnings as errors, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then packs and checks the Debian package; then the
# page's browser tests (node --test with playwright-core and Debian's Chromium)
# against the optimised build's kova-harness; then the Windows x64 build
# (MinGW-w64) and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The page tests' one package, exactly as package-lock.json pins it; the
# system's Chromium is used, no browser is downloaded.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error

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

echo "== page tests"
# Two files at a time where node can be told so (20 and newer); Debian 12's own
# node 18 runs them with its default.
node_options=()
if [ "$(node -p 'process.versions.node.split(".")[0]')" -ge 20 ]; then
  node_options+=(--test-concurrency=2)
fi
KOVA_HARNESS=$PWD/build/ci/tools/harness/kova-harness node --test "${node_options[@]}" tests/page/ || status=1

echo "== win64 build"
# No std::filesystem::path from narrow text: MinGW reads it in the ANSI code page.
python3 scripts/check-narrow-paths.py --self-test || status=1
python3 scripts/check-narrow-paths.py || status=1
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
echo "== win64 tests (Wine)"
# The test preset keeps a private Wine prefix in the build folder; ctest's
# fixture makes it on first use (wineboot -i) and keeps its wineserver running
# while the tests run (scripts/wine-prefix.sh).
ctest --preset win64 -j "$jobs" || status=1
exit $status
