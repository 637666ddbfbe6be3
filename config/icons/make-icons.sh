#!/usr/bin/env bash
# Draws the launcher's icons (a gold "T" on the dark launcher background) and writes every size
# the bundle and the window use. Needs Debian's imagemagick and icnsutils (png2icns).
# The files it writes are committed; run it again only to change the picture.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert  # Debian's ImageMagick, never a stand-in earlier in PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$convert" -size 512x512 xc:none \
  -fill '#0d0b09' -stroke '#c8a052' -strokewidth 14 -draw 'roundrectangle 20,20 491,491 96,96' \
  -stroke none -fill '#d9b25f' \
  -draw 'rectangle 128,132 383,196' \
  -draw 'rectangle 222,196 289,392' \
  -draw 'polygon 256,404 290,438 256,472 222,438' \
  "$work/master.png"

for size in 16 32 48 64 128 256 512; do
  "$convert" "$work/master.png" -filter Lanczos -resize ${size}x${size} -strip \
    "PNG32:$work/icon-$size.png"
done
cp "$work/icon-32.png" 32x32.png
cp "$work/icon-128.png" 128x128.png
cp "$work/icon-256.png" 128x128@2x.png
cp "$work/icon-512.png" icon.png
png2icns icon.icns "$work/icon-16.png" "$work/icon-32.png" "$work/icon-128.png" \
  "$work/icon-256.png" "$work/icon-512.png" >/dev/null
"$convert" "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$work/icon-64.png" \
  "$work/icon-256.png" icon.ico
# The default window icon: raw RGBA, 8 bits per channel, 32 by 32 (4,096 bytes).
"$convert" "$work/icon-32.png" -depth 8 "RGBA:window-icon.rgba"
test "$(stat -c %s window-icon.rgba)" -eq 4096
