#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made in a build folder:
# its control fields, that its dependencies are exactly the run-time needs of
# the program it carries, its file list, the desktop entry, metainfo and icons,
# and that the packed program starts.
#
#   tests/packaging/check_deb.sh build/ci
#
# Prints one line per failed check and exits 1 if any failed.
set -uo pipefail

build=${1:?usage: check_deb.sh <build folder>}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/kova-backup_${version}_${arch}.deb

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ -n "$version" ] || { echo "FAIL: no project version in $build/CMakeCache.txt"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no package named $deb"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb --extract "$deb" "$root" || { echo "FAIL: dpkg-deb cannot unpack $deb"; exit 1; }
field() { dpkg-deb --field "$deb" "$1"; }

# --- identity ------------------------------------------------------------------
expect_field() {
  local actual
  actual=$(field "$1")
  [ "$actual" = "$2" ] || fail "$1 is '$actual', expected '$2'"
}
expect_field Package kova-backup
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section utils
expect_field Priority optional
synopsis=$(field Description | head -n 1)
[ "$synopsis" = "Simple, lightweight cross-platform backup and synchronization software" ] ||
  fail "Description begins '$synopsis'"
[ "$(field Description | wc -l)" -gt 1 ] || fail "Description has no extended text"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ $(field Homepage) == https://* ]] || fail "Homepage '$(field Homepage)' is not an https address"

# --- dependencies --------------------------------------------------------------
# Package names of a relationship field, one a line, versions and alternatives
# taken apart.
names_of() { field "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//; s/[[:space:]]//g' | sed '/^$/d'; }
depends=$(names_of Depends)
recommends=$(names_of Recommends)

for needed in libc6 'libstdc\+\+6' libgtk-3-0 'libwebkit2gtk-4\.1-0' 'libicu[0-9]+' libbrotli1; do
  grep -qxE "$needed" <<<"$depends" || fail "Depends names no $needed: $(field Depends)"
done
for wanted in libcurl4 xdg-utils; do
  grep -qx "$wanted" <<<"$recommends" || fail "Recommends names no $wanted: $(field Recommends)"
done
# What building and testing need must never reach a user's machine, and
# libcurl is loaded only when an update is checked, so it is never required.
leaked=$(printf '%s\n%s\n' "$depends" "$recommends" | grep -E \
  -e '-(dev|dbg|dbgsym)$' -e '^lib(a|ub|l|t)san[0-9]*$' -e 'gtest|gmock|googletest|benchmark' \
  -e '^(cmake|ninja-build|g\+\+|gcc|pkg-config|xvfb|xauth|openbox|wmctrl|webkit2gtk-driver|imagemagick|python3|rsync|nodejs|chromium)$')
[ -z "$leaked" ] || fail "build or test packages among the dependencies: $(echo $leaked)"
grep -q '^libcurl' <<<"$depends" && fail "Depends requires libcurl: $(field Depends)"

# Every library the program is linked against belongs to a package in Depends.
# The loader may report /lib where dpkg recorded /usr/lib, or the other way.
program=$root/usr/bin/kovabackup
if [ -x "$program" ]; then
  linked=$(readelf --dynamic "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$linked" ] || fail "the program names no shared libraries"
  resolved=$(ldd "$program")
  declare -A path_of=()
  candidates=()
  for soname in $linked; do
    path=$(awk -v lib="$soname" '$1 == lib && $3 ~ /^\// { print $3 }' <<<"$resolved")
    [ -n "$path" ] || { fail "$soname, needed by the program, is not found on this system"; continue; }
    path_of[$soname]=$path
    candidates+=("$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")")
  done
  owners=$(dpkg-query --search "${candidates[@]}" 2>/dev/null)
  for soname in "${!path_of[@]}"; do
    path=${path_of[$soname]}
    owner=$(awk -v a="$path" -v b="${path#/usr}" -v c="/usr$path" -v d="$(readlink -f "$path")" \
      '$2 == a || $2 == b || $2 == c || $2 == d { sub(/:.*/, "", $1); print $1; exit }' <<<"$owners")
    if [ -z "$owner" ]; then
      fail "no package owns $path ($soname)"
    elif ! grep -qx "$owner" <<<"$depends"; then
      fail "$soname comes from $owner, which Depends does not name"
    fi
  done
fi

# --- files ---------------------------------------------------------------------
expected_files="./usr/bin/kovabackup
./usr/share/applications/com.kovabackup.app.desktop
./usr/share/icons/hicolor/128x128/apps/com.kovabackup.app.png
./usr/share/icons/hicolor/256x256/apps/com.kovabackup.app.png
./usr/share/icons/hicolor/32x32/apps/com.kovabackup.app.png
./usr/share/icons/hicolor/scalable/apps/com.kovabackup.app.svg
./usr/share/metainfo/com.kovabackup.app.metainfo.xml"
contents=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort)
[ "$files" = "$expected_files" ] || fail "the package holds other files than expected:
$(diff <(echo "$expected_files") <(echo "$files") | grep '^[<>]')"
not_root=$(awk '$2 != "root/root" { print $6 }' <<<"$contents")
[ -z "$not_root" ] || fail "not owned by root: $(echo $not_root)"
mode=$(awk '$6 == "./usr/bin/kovabackup" { print $1 }' <<<"$contents")
[ "$mode" = "-rwxr-xr-x" ] || fail "the program's mode is '$mode', expected -rwxr-xr-x"
if [ -f "$program" ] && readelf --section-headers "$program" | grep -q '\.debug_'; then
  fail "the program still carries debugging information"
fi

# --- desktop entry, metainfo, icons --------------------------------------------
desktop=$root/usr/share/applications/com.kovabackup.app.desktop
metainfo=$root/usr/share/metainfo/com.kovabackup.app.metainfo.xml
if [ -f "$desktop" ]; then
  # It reports hints with a zero exit status; those count as failures too.
  if ! report=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate: $report"
  fi
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', which the package does not hold in /usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 32 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    # A PNG's width and height are the two big-endian words at bytes 16 to 23.
    dimensions=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null |
      awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
    [ "$dimensions" = "${size}x${size}" ] || fail "icon '$icon' in ${size}x${size} is '${dimensions:-missing}'"
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon '$icon' has no scalable form"
fi
report=$(appstreamcli validate-tree --no-net --strict "$root" 2>&1) || fail "appstreamcli validate-tree: $report"
if [ -f "$metainfo" ]; then
  release=$(sed -n 's/.*<release [^>]*version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
  [ "$release" = "$version" ] || fail "the metainfo's newest release is '$release', the package is $version"
fi

# --- the packed program starts -------------------------------------------------
# Without a display the program gets as far as opening the window and ends
# with its start-up failure code: every library loaded and the stripped
# program ran its start-up.
if [ -x "$program" ]; then
  home=$work/home
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$work" timeout 60 "$program" 2>&1)
  code=$?
  [ $code -eq 101 ] && grep -q '^error while running KovaBackup application: ' <<<"$output" ||
    fail "the packed program ended with $code without a display: $output"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of $deb failed"
  exit 1
fi
echo "$deb: control fields, dependencies, files, desktop entry, metainfo, icons and start-up as expected"
