#!/usr/bin/env bash
# Renders the page's eight pictures from their SVG sources in artwork/ into
# ui/assets/ at the sizes and formats the page expects: the application mark
# and the brand logo as palette PNGs, the two small pictures as PNGs with
# alpha, the four decorations as WebP with alpha. Needs rsvg-convert
# (librsvg2-bin), pngquant, cwebp (webp) and the DejaVu fonts
# (fonts-dejavu-core) for the brand logo's lettering. The rendered files are
# kept in the repository, so building does not need these tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/artwork
out=$root/ui/assets
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# NAME WIDTH HEIGHT: the SVG rendered to a PNG with alpha in the work folder.
render() { rsvg-convert --width "$2" --height "$3" --format png --output "$work/$1.png" "$src/$1.svg"; }

# Palette PNGs (indexed colour, alpha kept in the palette).
for spec in "app_logo_tight 128 128" "brand_logo_horizontal 615 160"; do
  set -- $spec
  render "$1" "$2" "$3"
  pngquant --force --quality 80-100 --speed 1 --strip --output "$out/$1.png" -- "$work/$1.png"
done

# Truecolour PNGs with alpha.
for spec in "banner_folder_transparent 52 52" "empty_folder_transparent 140 70"; do
  set -- $spec
  render "$1" "$2" "$3"
  cp "$work/$1.png" "$out/$1.png"
done

# WebP with alpha.
for spec in "rail_wave_clean 86 156" "bg_header_waves 1024 108" "bg_canvas 1024 349" "bg_step_banner 1024 101"; do
  set -- $spec
  render "$1" "$2" "$3"
  cwebp -quiet -q 88 -alpha_q 100 -exact -metadata none "$work/$1.png" -o "$out/$1.webp"
done
