#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KovaBackup
# need. Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libicu-dev nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3 rsync xdg-utils
  xvfb xauth openbox wmctrl webkit2gtk-driver imagemagick
  # the page: fonts for its symbols and lettering, Debian's Chromium for its
  # browser tests (driven by playwright-core from package-lock.json)
  fonts-noto-color-emoji fonts-dejavu-core chromium
  # artwork
  librsvg2-bin icoutils pngquant webp
  # the Debian package: dpkg-shlibdeps, and the checks of its desktop files
  dpkg-dev desktop-file-utils appstream
  # the Windows build: MinGW-w64 with POSIX threads (windres comes with it),
  # and Wine to run its tests
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine
)

# Node.js runs the page tests; Debian's own only where no node is installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
