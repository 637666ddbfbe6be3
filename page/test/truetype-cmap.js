// The characters a TrueType font maps to a glyph, read from its cmap table: the Unicode subtables
// of format 4 (the basic plane) and format 12 (every plane). Glyph 0 (.notdef) maps nothing.
// A file that is no sfnt, or a cmap without a Unicode subtable of these formats, is an error.

const UNICODE_SUBTABLES = [
  [3, 10], // Windows, full repertoire
  [0, 4],
  [0, 6],
  [3, 1], // Windows, basic plane
  [0, 3],
];

export function fontCharacters(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const version = view.getUint32(0);
  if (version !== 0x00010000 && version !== 0x74727565) throw new Error("not a TrueType font");
  const cmap = tableOffset(view, "cmap");
  const subtables = new Map();
  const count = view.getUint16(cmap + 2);
  for (let i = 0; i < count; i++) {
    const record = cmap + 4 + i * 8;
    const key = `${view.getUint16(record)},${view.getUint16(record + 2)}`;
    subtables.set(key, cmap + view.getUint32(record + 4));
  }
  for (const [platform, encoding] of UNICODE_SUBTABLES) {
    const offset = subtables.get(`${platform},${encoding}`);
    if (offset === undefined) continue;
    const format = view.getUint16(offset);
    if (format === 12) return format12(view, offset);
    if (format === 4) return format4(view, offset);
  }
  throw new Error("no Unicode cmap of format 4 or 12");
}

function tableOffset(view, tag) {
  const count = view.getUint16(4);
  for (let i = 0; i < count; i++) {
    const record = 12 + i * 16;
    const name = String.fromCharCode(...[0, 1, 2, 3].map((k) => view.getUint8(record + k)));
    if (name === tag) return view.getUint32(record + 8);
  }
  throw new Error(`no ${tag} table`);
}

function format4(view, offset) {
  const chars = new Set();
  const segments = view.getUint16(offset + 6) / 2;
  const ends = offset + 14;
  const starts = ends + segments * 2 + 2;
  const deltas = starts + segments * 2;
  const rangeOffsets = deltas + segments * 2;
  for (let s = 0; s < segments; s++) {
    const end = view.getUint16(ends + s * 2);
    const start = view.getUint16(starts + s * 2);
    const delta = view.getUint16(deltas + s * 2);
    const rangeAt = rangeOffsets + s * 2;
    const rangeOffset = view.getUint16(rangeAt);
    for (let c = start; c <= end && c !== 0xffff; c++) {
      let glyph;
      if (rangeOffset === 0) {
        glyph = (c + delta) & 0xffff;
      } else {
        const raw = view.getUint16(rangeAt + rangeOffset + (c - start) * 2);
        glyph = raw === 0 ? 0 : (raw + delta) & 0xffff;
      }
      if (glyph !== 0) chars.add(c);
    }
  }
  return chars;
}

function format12(view, offset) {
  const chars = new Set();
  const groups = view.getUint32(offset + 12);
  for (let g = 0; g < groups; g++) {
    const group = offset + 16 + g * 12;
    const start = view.getUint32(group);
    const end = view.getUint32(group + 4);
    const glyph = view.getUint32(group + 8);
    for (let c = start; c <= end; c++) if (glyph + (c - start) !== 0) chars.add(c);
  }
  return chars;
}
