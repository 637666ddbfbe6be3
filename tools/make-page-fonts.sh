#!/usr/bin/env bash
# Makes the page's TrueType fonts and licence texts from the open-licence font packages that
# page/package-lock.json pins (npm ci in page/ first). The results are committed; the page build
# only reads the committed files. Needs Debian's fonttools and python3-brotli (pyftsubset, which
# reads the packages' WOFF2 files, and fontTools for merging Cinzel's subsets); the same versions
# give the same bytes.
# Each font keeps the characters below, as far as its source font has them. The page's font test
# (page/test/fonts.test.js) names any character of the page's texts that a font lacks, and any
# character of the scripts below that a source font has and its page font lacks: add it here and
# run this again.
set -euo pipefail
cd "$(dirname "$0")/.."
modules=page/node_modules
fonts=page/src/assets/fonts
licenses=page/public/licenses

# Printable ASCII and Latin-1 (the page's words) and the typographic marks: dashes, quotes,
# bullet, ellipsis, guillemets, euro, trade mark, minus.
latin=U+0020-007E,U+00A0-00FF,U+2013-2014,U+2018-201A,U+201C-201E,U+2022,U+2026
latin+=,U+2039-203A,U+20AC,U+2122,U+2212
# Whole scripts for the texts from outside, the names players type and the language names of game
# builds: Latin Extended-A, the combining accents, Greek and Cyrillic. Letter by letter, a name
# would fall back to a system font for the letters left out.
scripts=U+0100-017F,U+0300-036F,U+0370-03FF,U+0400-045F
# The body font also shows the status messages' arrows.
body_chars=$latin,$scripts,U+2190-2193
display_chars=$latin,$scripts
# The features that shape the text (the combining accents need mark and mkmk), and the tabular
# figures the stylesheet asks for.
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

# Cinzel's package has the variable font only in pieces: the latin WOFF2 and the latin-ext one
# (Latin Extended-A). Both are cut from the same font (a glyph they share must be the same); this
# adds the second's glyphs, their variations, characters and layout to the first. pyftmerge merges
# no variable fonts (gvar, HVAR) and would keep a shared glyph twice. Kerning adds up, so the
# second's kerning keeps only the pairs with a glyph of its own; mark attachment sets a position,
# so a mark the two fonts both attach is placed the same either way.
merge_cinzel() { # base WOFF2, WOFF2 to add, TrueType target
  if ! "${python[@]}" - "$@" <<'PY' 2>"$work/log"; then
import copy
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont
from fontTools.varLib import varStore  # noqa: F401 (adds the layout tables' variation index methods)


def fail(message):
    sys.exit(f"{sys.argv[2]}: {message}")


def add_store(into, store):
    """Appends store's variation data to into; gives the map of store's indices to into's."""
    regions = into.VarRegionList.Region
    key = lambda r: [(a.StartCoord, a.PeakCoord, a.EndCoord) for a in r.VarRegionAxis]
    region_map = {}
    for i, region in enumerate(store.VarRegionList.Region):
        same = [j for j, r in enumerate(regions) if key(r) == key(region)]
        if not same:
            regions.append(copy.deepcopy(region))
        region_map[i] = same[0] if same else len(regions) - 1
    into.VarRegionList.RegionCount = len(regions)
    first = len(into.VarData)
    for data in store.VarData:
        data = copy.deepcopy(data)
        data.VarRegionIndex = [region_map[i] for i in data.VarRegionIndex]
        into.VarData.append(data)
    into.VarDataCount = len(into.VarData)
    return lambda index: index if index == 0xFFFFFFFF else (first + (index >> 16)) << 16 | index & 0xFFFF


def own_pairs(lookup, shared):
    """A kerning lookup of the added font reduced to the pairs with a glyph only it has."""
    subtables = []
    for subtable in lookup.SubTable:
        if subtable.Format == 1:  # pairs of glyphs
            for glyph, pairs in zip(subtable.Coverage.glyphs, subtable.PairSet):
                if glyph in shared:
                    pairs.PairValueRecord = [p for p in pairs.PairValueRecord if p.SecondGlyph not in shared]
                    pairs.PairValueCount = len(pairs.PairValueRecord)
            subtables.append(subtable)
            continue
        # Pairs of classes: its own first glyphs as they are, shared first glyphs only before its
        # own second glyphs (the others fall to class 0, which kerns nothing).
        for record in subtable.Class1Record:
            value = record.Class2Record[0].Value1
            if value is not None and any(vars(value).values()):
                fail("kerning by class 0")
        own = copy.deepcopy(subtable)
        own.Coverage.glyphs = [g for g in subtable.Coverage.glyphs if g not in shared]
        before_own = copy.deepcopy(subtable)
        before_own.Coverage.glyphs = [g for g in subtable.Coverage.glyphs if g in shared]
        before_own.ClassDef2.classDefs = {g: c for g, c in subtable.ClassDef2.classDefs.items() if g not in shared}
        subtables += [s for s in (own, before_own) if s.Coverage.glyphs]
    lookup.SubTable = subtables
    lookup.SubTableCount = len(subtables)


out, base, other = sys.argv[3], TTFont(sys.argv[1], recalcTimestamp=False), TTFont(sys.argv[2])
for font in (base, other):
    for tag in font.keys():
        font[tag]  # every table read before the glyph order changes
if base["fvar"].compile(base) != other["fvar"].compile(other):
    fail("another design space")
shared = set(base.getGlyphOrder()) & set(other.getGlyphOrder())
added = [g for g in other.getGlyphOrder() if g not in shared]
glyph_sets = (base.getGlyphSet(), other.getGlyphSet())
for name in shared:
    pens = (RecordingPen(), RecordingPen())
    for glyph_set, pen in zip(glyph_sets, pens):
        glyph_set[name].draw(pen)
    if pens[0].value != pens[1].value or base["hmtx"][name] != other["hmtx"][name] \
            or base["gvar"].variations.get(name) != other["gvar"].variations.get(name):
        fail(f"the glyph {name} differs from the base font's")

order = base.getGlyphOrder() + added
base.setGlyphOrder(order)
base["glyf"].glyphOrder = order
base["maxp"].numGlyphs = len(order)
for name in added:
    base["glyf"].glyphs[name] = other["glyf"][name]
    base["hmtx"].metrics[name] = other["hmtx"][name]
    base["gvar"].variations[name] = other["gvar"].variations.get(name, [])
chars = {**other.getBestCmap(), **base.getBestCmap()}
for table in base["cmap"].tables:
    if table.isUnicode():
        table.cmap = {c: g for c, g in chars.items() if c <= 0xFFFF or table.format in (12, 13)}

hvar, other_hvar = base["HVAR"].table, other["HVAR"].table
to_base = add_store(hvar.VarStore, other_hvar.VarStore)
for name in added:
    hvar.AdvWidthMap.mapping[name] = to_base(other_hvar.AdvWidthMap.mapping[name])

gdef, other_gdef = base["GDEF"].table, other["GDEF"].table
for name, glyph_class in other_gdef.GlyphClassDef.classDefs.items():
    gdef.GlyphClassDef.classDefs.setdefault(name, glyph_class)
gpos = copy.deepcopy(other["GPOS"].table)
indices = set()
gpos.collect_device_varidxes(indices)
to_base = add_store(gdef.VarStore, other_gdef.VarStore)
gpos.remap_device_varidxes({index: to_base(index) for index in indices})

for tag, layout in (("GPOS", gpos), ("GSUB", copy.deepcopy(other["GSUB"].table))):
    into = base[tag].table
    first = len(into.LookupList.Lookup)
    for lookup in layout.LookupList.Lookup:
        if tag == "GPOS" and lookup.LookupType == 2:
            own_pairs(lookup, shared)
        elif tag == "GPOS" and lookup.LookupType not in (4, 5, 6):  # not mark attachment
            fail(f"a GPOS lookup of type {lookup.LookupType}")
        into.LookupList.Lookup.append(lookup)
    into.LookupList.LookupCount = len(into.LookupList.Lookup)
    for record in layout.FeatureList.FeatureRecord:
        features = [r.Feature for r in into.FeatureList.FeatureRecord if r.FeatureTag == record.FeatureTag]
        if not features:
            fail(f"the feature {record.FeatureTag} is not in the base font")
        for feature in features:
            feature.LookupListIndex += [first + i for i in record.Feature.LookupListIndex]
            feature.LookupCount = len(feature.LookupListIndex)

base.flavor = None
base.save(out)
PY
    echo "make-page-fonts: merging Cinzel failed: $(cat "$work/log")" >&2
    exit 1
  fi
}

if ! command -v pyftsubset >/dev/null; then
  echo "make-page-fonts: pyftsubset is missing (apt-get install fonttools python3-brotli)" >&2
  exit 1
fi
# The Python that runs pyftsubset has fontTools (its first line names it, perhaps through env).
read -ra python <<<"$(sed -n '1s/^#! *//p' "$(command -v pyftsubset)")"
mkdir -p "$fonts" "$licenses"
cinzel=$modules/@fontsource-variable/cinzel/files
merge_cinzel "$cinzel/cinzel-latin-wght-normal.woff2" "$cinzel/cinzel-latin-ext-wght-normal.woff2" \
  "$work/Cinzel.ttf"
subset_font "$work/Cinzel.ttf" "$display_chars" "$fonts/Cinzel.ttf"
alegreya=$modules/@expo-google-fonts/alegreya-sans
for face in 400Regular:Regular 500Medium:Medium 700Bold:Bold; do
  subset_font "$alegreya/${face%%:*}/AlegreyaSans_${face%%:*}.ttf" "$body_chars" \
    "$fonts/AlegreyaSans-${face#*:}.ttf"
done
cp "$modules/@fontsource-variable/cinzel/LICENSE" "$licenses/OFL-Cinzel.txt"
cp "$alegreya/LICENSE_FONT" "$licenses/OFL-AlegreyaSans.txt"
ls -l "$fonts" "$licenses"
