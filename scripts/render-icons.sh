#!/usr/bin/env bash
# Renders the application icon from its SVG source into the files that the
# build embeds and installs: 32x32.png, 128x128.png, 128x128@2x.png (256 px)
# and icon.ico (16, 32, 48, 64, 128 and 256 px) in icons/. Needs rsvg-convert
# (librsvg2-bin) and icotool (icoutils). The rendered files are kept in the
# repository, so building does not need these tools.
set -euo pipefail
cd "$(dirname "$0")/../icons"

source=kovabackup.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$source"; }

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

ico_images=()
for size in 16 32 48 64 128 256; do
  render "$size" "$work/$size.png"
  ico_images+=("$work/$size.png")
done
# The 256 px image is stored as PNG inside the icon file, as desktops expect.
icotool --create --output icon.ico "${ico_images[@]:0:5}" --raw="${ico_images[5]}"
