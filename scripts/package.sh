#!/usr/bin/env bash
# Builds the Debian package kova-backup_<version>_<arch>.deb from the optimised
# build and prints its path. An optional preset name packs another build of
# the same kind instead (the tests pack the ci build they have just made).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-release}

scripts/install-deps.sh >&2
cmake --preset "$preset" >/dev/null
build=build/$preset
# A sanitized program needs the sanitizer runtimes and is never shipped.
if grep -q '^KOVA_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "package.sh: the $preset build is sanitized; package the release build" >&2
  exit 2
fi
# Build output goes to standard error: standard output is the package's path.
{
  cmake --build --preset "$preset" -j "$(nproc)"
  cmake --build --preset "$preset" --target package
} >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package=$build/kova-backup_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || { echo "package.sh: $package was not made" >&2; exit 1; }
echo "$PWD/$package"
