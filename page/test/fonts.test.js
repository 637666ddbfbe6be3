// Every character of the page's own texts is in the page font that shows it, so none is drawn
// from a fallback font of the system: the document's texts in the font their element gets from
// the stylesheet, the script's texts in every page font (they may land in any element) and the
// launcher's texts in the fonts of the elements that show them. And the texts from outside (a
// player's name, a game build's language names) have their scripts whole: each page font has
// every character of those scripts that its source font in the font packages has.
import { readdirSync, readFileSync } from "node:fs";
import { basename, join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { cppStringLiterals } from "./cpp-strings.js";
import { loadDocument } from "./page-fixture.js";
import { documentTexts, firstFamily, fontFaces, nativeTexts, PAGE_DIR, scriptTexts } from "./page-texts.js";
import { fontCharacters, woff2Characters } from "./truetype-cmap.js";

// The elements the launcher's texts reach: the status line (status messages, notices, failures),
// the account panel's line and notice, the settings hints (a refused name or language) and the
// language choice (the built-in language names).
const NATIVE_TEXT_ELEMENTS = ["#status", "#account-line", "#account-notice", "#player-hint", "#language-hint", "#language"];

// The scripts of the texts from outside the page, the names players type and the language names of
// game builds: every page font has each character of these ranges that its source font has, so
// such a name is drawn in one font and not letter by letter with a system font's help.
// tools/make-page-fonts.sh keeps the same ranges.
const SCRIPT_RANGES = [
  ["Basic Latin", 0x20, 0x7e],
  ["Latin-1", 0xa0, 0xff],
  ["Latin Extended-A", 0x100, 0x17f],
  ["combining accents", 0x300, 0x36f],
  ["Greek", 0x370, 0x3ff],
  ["Cyrillic", 0x400, 0x45f],
];

// The source of each page font in the font packages page/package-lock.json pins: the Alegreya Sans
// face, and all of Cinzel's variable font that its package has (the pieces it is cut into).
const MODULES = join(PAGE_DIR, "node_modules");
const ALEGREYA = "@expo-google-fonts/alegreya-sans";
const CINZEL = "@fontsource-variable/cinzel/files";
const SOURCES = new Map([
  ["AlegreyaSans-Regular.ttf", [`${ALEGREYA}/400Regular/AlegreyaSans_400Regular.ttf`]],
  ["AlegreyaSans-Medium.ttf", [`${ALEGREYA}/500Medium/AlegreyaSans_500Medium.ttf`]],
  ["AlegreyaSans-Bold.ttf", [`${ALEGREYA}/700Bold/AlegreyaSans_700Bold.ttf`]],
  [
    "Cinzel.ttf",
    readdirSync(join(MODULES, CINZEL))
      .filter((name) => /^cinzel-.+-wght-normal\.woff2$/.test(name))
      .sort()
      .map((name) => `${CINZEL}/${name}`),
  ],
]);

function sourceCharacters(file) {
  const bytes = readFileSync(join(MODULES, file));
  return file.endsWith(".woff2") ? woff2Characters(bytes) : fontCharacters(bytes);
}

const scriptOf = (code) => SCRIPT_RANGES.find(([, first, last]) => code >= first && code <= last)?.[0];

// Controls are never drawn, and U+FFFD only stands in for broken outside text.
const undrawn = (code) => code < 0x20 || (code >= 0x7f && code <= 0x9f) || code === 0xfffd;

const css = readFileSync(join(PAGE_DIR, "src", "style.css"), "utf8");
const families = new Map(
  [...fontFaces(css)].map(([family, files]) => [
    family,
    files.map((file) => ({ file: basename(file), chars: fontCharacters(readFileSync(join(PAGE_DIR, file))) })),
  ]),
);

// The forms of a text an element with this text-transform draws.
function drawnForms(text, transform) {
  return transform && transform !== "none" ? [text, text.toUpperCase(), text.toLowerCase()] : [text];
}

function excerpt(text, char) {
  if (text.length <= 90) return text;
  const at = Math.max(0, text.indexOf(char) - 40);
  return `…${text.slice(at, at + 80)}…`;
}

// One line per character of a text that a face of its family lacks.
function missing({ text, forms, where, family }) {
  const faces = families.get(family);
  if (!faces) return [`"${text}" (${where}) is shown in ${family}, which is no font of the page`];
  const lines = [];
  for (const char of new Set(forms.flatMap((form) => [...form]))) {
    const code = char.codePointAt(0);
    if (undrawn(code)) continue;
    const lacking = faces.filter((face) => !face.chars.has(code)).map((face) => face.file);
    if (lacking.length === 0) continue;
    const name = `U+${code.toString(16).toUpperCase().padStart(4, "0")} "${char}"`;
    lines.push(`${name} of "${excerpt(text, char)}" (${where}) is missing from ${family} (${lacking.join(", ")})`);
  }
  return lines;
}

describe("page fonts", () => {
  let style;
  let shown; // every text with where it comes from and the family that draws it
  beforeAll(() => {
    const doc = loadDocument();
    style = doc.createElement("style");
    style.textContent = css;
    doc.head.append(style);
    const look = (element) => {
      const computed = getComputedStyle(element);
      return { family: firstFamily(computed.fontFamily), transform: computed.textTransform };
    };
    const name = (element) => (element.id ? `#${element.id}` : element.tagName.toLowerCase());
    shown = [];
    for (const { text, element } of documentTexts(doc)) {
      const { family, transform } = look(element);
      shown.push({ text, forms: drawnForms(text, transform), where: `page/index.html ${name(element)}`, family });
    }
    for (const { text, where } of scriptTexts()) {
      for (const family of families.keys()) shown.push({ text, forms: drawnForms(text, "uppercase"), where, family });
    }
    const places = NATIVE_TEXT_ELEMENTS.map((selector) => look(doc.querySelector(selector)));
    for (const { text, where } of nativeTexts()) {
      for (const { family, transform } of places) shown.push({ text, forms: drawnForms(text, transform), where, family });
    }
  });
  afterAll(() => style.remove());

  test("the texts are read from the document, the script and the native sources", () => {
    const found = (text, family) => shown.some((s) => s.text === text && s.family === family);
    const expected = [
      ["Launcher", "Cinzel"], // the eyebrow
      ["Checking your sign-in…", "Alegreya Sans"],
      ["Your name in the lobby", "Alegreya Sans"], // a placeholder
      ["Checking for launcher updates…", "Alegreya Sans"],
      ["Please wait", "Cinzel"], // the primary button's label
      ["Update available: {} \u2192 {}.", "Alegreya Sans"],
      ["Русский", "Alegreya Sans"],
    ];
    for (const [text, family] of expected) expect(found(text, family), `${text} in ${family}`).toBe(true);
  });

  test("every character of the page's texts is in the page font that shows it", () => {
    expect([...new Set(shown.flatMap(missing))]).toEqual([]);
  });
});

describe("page fonts and their sources", () => {
  const sources = new Map(
    [...families.values()].flat().map(({ file }) => {
      const files = SOURCES.get(file) ?? [];
      const chars = new Set(files.flatMap((source) => [...sourceCharacters(source)]));
      return [file, { files, chars }];
    }),
  );

  test("every page font has its source fonts, which have the scripts' letters", () => {
    // A source that was not found, or read as empty, would ask nothing of its page font.
    const latin = "Čeština Łukasz Türkçe İı e\u0301";
    const expected = { "Alegreya Sans": `${latin} Сергей Українська Ελληνικά`, Cinzel: latin };
    for (const [family, faces] of families) {
      for (const { file } of faces) {
        const { files, chars } = sources.get(file);
        expect(files, `the source fonts of ${file}`).not.toEqual([]);
        const text = expected[family];
        expect(text, `the letters the sources of ${family} have`).toBeDefined();
        const lacking = [...text].filter((char) => !chars.has(char.codePointAt(0)));
        expect(lacking, `characters of "${text}" in the source fonts of ${file}`).toEqual([]);
      }
    }
  });

  test("every character of the scripts that a source font has is in its page font", () => {
    const lines = [];
    for (const [family, faces] of families) {
      const lacking = new Map(); // character -> the page fonts that lack it
      for (const { file, chars } of faces) {
        for (const code of sources.get(file).chars) {
          if (scriptOf(code) && !chars.has(code)) lacking.set(code, [...(lacking.get(code) ?? []), file]);
        }
      }
      for (const [code, files] of [...lacking].sort(([a], [b]) => a - b)) {
        const char = String.fromCodePoint(code);
        const shown = scriptOf(code) === "combining accents" ? `\u25cc${char}` : char;
        const name = `U+${code.toString(16).toUpperCase().padStart(4, "0")} "${shown}" (${scriptOf(code)})`;
        lines.push(`${name} is in the source font but missing from ${family} (${files.join(", ")})`);
      }
    }
    expect(lines).toEqual([]);
  });
});

describe("reading the launcher's texts", () => {
  test.each([
    ['f("plain", "two " "parts");', ["plain", "two parts"]],
    ['x = 1\'000\'000; y = "after separators"; c = \'"\';', ["after separators"]],
    ['// "in a comment"\n/* "also" */ s = "a\\u2192b \\xC2\\xB7 \\101\\n";', ["a\u2192b \u00b7 A\n"]],
    ['s = R"x(raw "quoted" \\n)x"; t = u8"utf8" "sv"sv;', ['raw "quoted" \\n', "utf8sv"]],
    ['png = "\\x89PNG\\r\\n"; ok = "text";', ["text"]], // bytes that are no UTF-8 text
    ['a = "line one "\n    "line two"; b = L"\\x2192";', ["line one line two", "\u2192"]],
  ])("%s", (source, expected) => {
    expect(cppStringLiterals(source).map((l) => l.text)).toEqual(expected);
  });

  test("a literal left open is an error", () => {
    expect(() => cppStringLiterals('a = "open\nb = 1;')).toThrow("line break in a literal at line 1");
    expect(() => cppStringLiterals('a = R"x(open')).toThrow("unterminated raw literal");
  });
});

// A font with only a cmap table, whose subtables the test writes.
function fontWithCmap(subtables) {
  const cmapLength = 4 + subtables.length * 8 + subtables.reduce((n, s) => n + s.bytes.length, 0);
  const bytes = new Uint8Array(12 + 16 + cmapLength);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, 0x00010000);
  view.setUint16(4, 1);
  bytes.set([..."cmap"].map((c) => c.charCodeAt(0)), 12);
  view.setUint32(12 + 8, 28);
  view.setUint32(12 + 12, cmapLength);
  view.setUint16(28 + 2, subtables.length);
  let offset = 4 + subtables.length * 8;
  subtables.forEach(({ platform, encoding, bytes: table }, i) => {
    view.setUint16(28 + 4 + i * 8, platform);
    view.setUint16(28 + 6 + i * 8, encoding);
    view.setUint32(28 + 8 + i * 8, offset);
    bytes.set(table, 28 + offset);
    offset += table.length;
  });
  return bytes;
}

const words = (...values) => new Uint8Array(values.flatMap((v) => [v >> 8, v & 0xff]));

describe("reading a font's characters", () => {
  // Segments: 0x41-0x43 by delta, 0x2190-0x2192 by the glyph array (0x2191 maps glyph 0), 0xFFFF.
  const format4 = words(
    4, 46, 0, 6, 0, 0, 0, // format, length, language, 2 x segments, search fields
    0x43, 0x2192, 0xffff, 0, // ends, pad
    0x41, 0x2190, 0xffff, // starts
    (1 - 0x41) & 0xffff, 0, 1, // deltas
    0, 4, 0, // range offsets: the second points at the glyph array below
    7, 0, 9, // glyph array
  );
  const format12 = new Uint8Array([
    ...words(12, 0, 0, 28, 0, 0, 0, 1), // format, reserved, length, language, one group
    ...words(0x0001, 0xf600, 0x0001, 0xf601, 0, 5), // U+1F600-1F601 from glyph 5
  ]);

  test.each([
    ["format 4", [{ platform: 3, encoding: 1, bytes: format4 }], [0x41, 0x42, 0x43, 0x2190, 0x2192]],
    [
      "format 12 before format 4",
      [
        { platform: 3, encoding: 1, bytes: format4 },
        { platform: 3, encoding: 10, bytes: format12 },
      ],
      [0x1f600, 0x1f601],
    ],
  ])("%s", (_, subtables, expected) => {
    expect([...fontCharacters(fontWithCmap(subtables))].sort((a, b) => a - b)).toEqual(expected);
  });

  test("a file that is no TrueType font is an error", () => {
    expect(() => fontCharacters(new TextEncoder().encode("wOF2 not a font"))).toThrow("not a TrueType font");
  });

  // A WOFF2 font with the cmap above after other tables: head, glyf and loca transformed (their
  // transformed lengths count: 300 and 0 bytes), a table with a tag of its own and hmtx
  // untransformed (version 0). Lengths over 127 take two bytes.
  function woff2({ cmapFlags = 0 } = {}) {
    const cmap = fontWithCmap([{ platform: 3, encoding: 1, bytes: format4 }]).subarray(28);
    const directory = [
      [1, 54], // head
      [10, 0x87, 0x68, 0x82, 0x2c], // glyf: 1000 bytes (0x87 0x68), transformed to 300 (0x82 0x2c)
      [11, 120, 0], // loca: 120 bytes, transformed to none
      [0x3f, ..."Zzzz"].map((v) => (typeof v === "string" ? v.charCodeAt(0) : v)).concat([5]),
      [3, 0x81, 0x00], // hmtx: 128 bytes (0x81 0x00)
      [cmapFlags, cmap.length],
    ].flat();
    const tables = new Uint8Array(54 + 300 + 5 + 128 + cmap.length);
    tables.set(cmap, tables.length - cmap.length);
    const compressed = brotliCompressSync(tables);
    const bytes = new Uint8Array(48 + directory.length + compressed.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 0x774f4632); // wOF2
    view.setUint32(4, 0x00010000);
    view.setUint32(8, bytes.length);
    view.setUint16(12, 6);
    view.setUint32(20, compressed.length);
    bytes.set(directory, 48);
    bytes.set(compressed, 48 + directory.length);
    return bytes;
  }

  test("a WOFF2 font's cmap", () => {
    expect([...woff2Characters(woff2())].sort((a, b) => a - b)).toEqual([0x41, 0x42, 0x43, 0x2190, 0x2192]);
  });

  test("a file that is no WOFF2 font, or a transformed cmap, is an error", () => {
    expect(() => woff2Characters(fontWithCmap([{ platform: 3, encoding: 1, bytes: format4 }]))).toThrow(
      "not a WOFF2 font",
    );
    expect(() => woff2Characters(woff2({ cmapFlags: 0x40 }))).toThrow("a transformed cmap table");
  });
});
