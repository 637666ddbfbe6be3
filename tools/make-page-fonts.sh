#!/usr/bin/env bash
# Makes the page's TrueType fonts and licence texts from the open-licence font packages that
# page/package-lock.json pins (npm ci in page/ first). The results are committed; the page build
# only reads the committed files. Needs Debian's fonttools and python3-brotli (pyftsubset, which
# reads the packages' WOFF2 files); the same versions give the same bytes.
# Each font keeps only the characters below. The page's font test (page/test/fonts.test.js) names
# any character of the page's texts that a font lacks: add it here and run this again.
set -euo pipefail
cd "$(dirname "$0")/.."
modules=page/node_modules
fonts=page/src/assets/fonts
licenses=page/public/licenses

# Printable ASCII and Latin-1 (the page's words, and the names players type or the account shows)
# and the typographic marks: dashes, quotes, bullet, ellipsis, guillemets, euro, trade mark, minus.
latin=U+0020-007E,U+00A0-00FF,U+0152-0153,U+2013-2014,U+2018-201A,U+201C-201E,U+2022,U+2026
latin+=,U+2039-203A,U+20AC,U+2122,U+2212
# The body font also shows the status messages' arrows and the built-in language names: the
# letters of "Русский" (Cyrillic costs about 10 KB a face for the whole alphabet).
body_chars=$latin,U+2190-2193,U+0420,U+0438,U+0439,U+043A,U+0441,U+0443
display_chars=$latin
# The features that shape the text, and the tabular figures the stylesheet asks for.
features=ccmp,locl,liga,kern,mark,mkmk,tnum

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

subset_font() { # source (TrueType or WOFF2), characters, TrueType target
  if ! pyftsubset "$1" --unicodes="$2" --layout-features="$features" --flavor= \
    --output-file="$work/font.ttf" 2>"$work/log"; then
    echo "make-page-fonts: subsetting $1 failed: $(cat "$work/log")" >&2
    exit 1
  fi
  # A TrueType outline font starts with the sfnt version 0x00010000.
  if [[ $(head -c 4 "$work/font.ttf" | od -An -tx1 | tr -d ' ') != 00010000 ]]; then
    echo "make-page-fonts: $1 did not give a TrueType font" >&2
    exit 1
  fi
  mv "$work/font.ttf" "$3"
}

if ! command -v pyftsubset >/dev/null; then
  echo "make-page-fonts: pyftsubset is missing (apt-get install fonttools python3-brotli)" >&2
  exit 1
fi
mkdir -p "$fonts" "$licenses"
subset_font "$modules/@fontsource-variable/cinzel/files/cinzel-latin-wght-normal.woff2" \
  "$display_chars" "$fonts/Cinzel.ttf"
alegreya=$modules/@expo-google-fonts/alegreya-sans
for face in 400Regular:Regular 500Medium:Medium 700Bold:Bold; do
  subset_font "$alegreya/${face%%:*}/AlegreyaSans_${face%%:*}.ttf" "$body_chars" \
    "$fonts/AlegreyaSans-${face#*:}.ttf"
done
cp "$modules/@fontsource-variable/cinzel/LICENSE" "$licenses/OFL-Cinzel.txt"
cp "$alegreya/LICENSE_FONT" "$licenses/OFL-AlegreyaSans.txt"
ls -l "$fonts" "$licenses"
