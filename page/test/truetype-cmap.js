// The characters a TrueType font maps to a glyph, read from its cmap table: the Unicode subtables
// of format 4 (the basic plane) and format 12 (every plane). Glyph 0 (.notdef) maps nothing.
// A file that is no sfnt, or a cmap without a Unicode subtable of these formats, is an error.
// The same for a WOFF2 font (the font packages' format) from its Brotli-compressed tables.
import { brotliDecompressSync } from "node:zlib";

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
  return cmapCharacters(view, tableOffset(view, "cmap"));
}

// The tags a WOFF2 table directory names by number, in the order of the format's known tags.
const WOFF2_TAGS = [
  "cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca",
  "prep", "CFF ", "VORG", "EBDT", "EBLC", "gasp", "hdmx", "kern", "LTSH", "PCLT", "VDMX", "vhea",
  "vmtx", "BASE", "GDEF", "GPOS", "GSUB", "EBSC", "JSTF", "MATH", "CBDT", "CBLC", "COLR", "CPAL",
  "SVG ", "sbix", "acnt", "avar", "bdat", "bloc", "bsln", "cvar", "fdsc", "feat", "fmtx", "fvar",
  "gvar", "hsty", "just", "lcar", "mort", "morx", "opbd", "prop", "trak", "Zapf", "Silf", "Glat",
  "Gloc", "Feat", "Sill",
];

// A WOFF2 font keeps its tables one after another in one Brotli stream, each as long as its
// directory entry says (the transformed length of a transformed table). cmap is never transformed.
export function woff2Characters(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.byteLength < 48 || view.getUint32(0) !== 0x774f4632) throw new Error("not a WOFF2 font");
  if (view.getUint32(4) === 0x74746366) throw new Error("a WOFF2 font collection");
  const count = view.getUint16(12);
  const compressedLength = view.getUint32(20);
  let at = 48;
  let streamAt = 0;
  let cmap;
  for (let i = 0; i < count; i++) {
    const flags = view.getUint8(at++);
    let tag = WOFF2_TAGS[flags & 0x3f];
    if ((flags & 0x3f) === 0x3f) {
      tag = String.fromCharCode(...[0, 1, 2, 3].map((k) => view.getUint8(at + k)));
      at += 4;
    }
    const version = flags >> 6;
    let length;
    [length, at] = uintBase128(view, at);
    // glyf and loca are transformed unless their version is 3, the other tables unless it is 0.
    const transformed = tag === "glyf" || tag === "loca" ? version !== 3 : version !== 0;
    if (transformed) [length, at] = uintBase128(view, at);
    if (tag === "cmap") {
      if (transformed) throw new Error("a transformed cmap table");
      cmap = { at: streamAt, length };
    }
    streamAt += length;
  }
  if (!cmap) throw new Error("no cmap table");
  const tables = brotliDecompressSync(bytes.subarray(at, at + compressedLength));
  if (tables.length < streamAt) throw new Error("the WOFF2 tables are shorter than their directory says");
  return cmapCharacters(new DataView(tables.buffer, tables.byteOffset + cmap.at, cmap.length), 0);
}

// A WOFF2 length: big-endian groups of 7 bits, the high bit set on all but the last byte.
function uintBase128(view, at) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    const byte = view.getUint8(at + i);
    if (i === 0 && byte === 0x80) throw new Error("a WOFF2 number with a leading zero");
    if (value > 0x1ffffff) throw new Error("a WOFF2 number over 32 bits");
    value = value * 128 + (byte & 0x7f);
    if ((byte & 0x80) === 0) return [value, at + i + 1];
  }
  throw new Error("a WOFF2 number over five bytes");
}

function cmapCharacters(view, cmap) {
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
