#!/usr/bin/env bash
# Makes the page's TrueType fonts and licence texts from the open-licence font packages that
# page/package-lock.json pins (npm ci in page/ first). The results are committed; the page build
# only reads the committed files. Needs Debian's woff2 (woff2_decompress).
# The latin subsets cover every text the page shows (English only).
set -euo pipefail
cd "$(dirname "$0")/.."
modules=page/node_modules
fonts=page/src/assets/fonts
licenses=page/public/licenses
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert_font() { # woff2 source, TrueType target
  cp "$1" "$work/font.woff2"
  woff2_decompress "$work/font.woff2" >/dev/null
  # A TrueType outline font starts with the sfnt version 0x00010000.
  if [[ $(head -c 4 "$work/font.ttf" | od -An -tx1 | tr -d ' ') != 00010000 ]]; then
    echo "make-page-fonts: $1 did not give a TrueType font" >&2
    exit 1
  fi
  mv "$work/font.ttf" "$2"
  rm -f "$work/font.woff2"
}

mkdir -p "$fonts" "$licenses"
convert_font "$modules/@fontsource-variable/cinzel/files/cinzel-latin-wght-normal.woff2" "$fonts/Cinzel.ttf"
for weight in 400:Regular 500:Medium 700:Bold; do
  convert_font "$modules/@fontsource/alegreya-sans/files/alegreya-sans-latin-${weight%%:*}-normal.woff2" \
    "$fonts/AlegreyaSans-${weight#*:}.ttf"
done
cp "$modules/@fontsource-variable/cinzel/LICENSE" "$licenses/OFL-Cinzel.txt"
cp "$modules/@fontsource/alegreya-sans/LICENSE" "$licenses/OFL-AlegreyaSans.txt"
ls -l "$fonts" "$licenses"
