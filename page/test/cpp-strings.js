// The string literals of a C++ source file, as the compiler sees them: comments, character
// literals and digit separators skipped, escapes decoded, raw strings taken as written and
// adjacent literals joined into one. Each comes with the line it starts on and its text as UTF-8;
// a literal whose bytes are no UTF-8 text (a file signature) is no text anyone reads and is left
// out. A literal left open is an error, so no text can slip past unread.

const SIMPLE_ESCAPES = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11, "\\": 92, "'": 39, '"': 34, "?": 63 };
const PREFIXES = new Set(["u8", "u", "U", "L"]);
const RAW_PREFIXES = new Set(["R", "u8R", "uR", "UR", "LR"]);
const utf8 = new TextDecoder("utf-8", { fatal: true });

const isIdentifierStart = (c) => /[A-Za-z_]/.test(c);
const isIdentifierPart = (c) => /[A-Za-z0-9_]/.test(c);
const isDigit = (c) => c >= "0" && c <= "9";

export function cppStringLiterals(source) {
  const literals = [];
  let line = 1;
  let i = 0;
  let joinable = false; // the last token was a string literal: the next one continues it

  const fail = (what) => {
    throw new Error(`${what} at line ${line}`);
  };

  function addLiteral(startLine, bytes) {
    if (joinable) {
      const last = literals.at(-1);
      last.bytes.push(...bytes);
    } else {
      literals.push({ line: startLine, bytes });
    }
    joinable = true;
  }

  function pushCodePoint(bytes, code) {
    bytes.push(...new TextEncoder().encode(String.fromCodePoint(code)));
  }

  // A quoted literal from the opening quote at i; escapes are decoded, a line break is an error.
  function quoted(quote, wide) {
    const bytes = [];
    i++;
    for (;;) {
      if (i >= source.length) fail("unterminated literal");
      const c = source[i];
      if (c === quote) {
        i++;
        return bytes;
      }
      if (c === "\n") fail("line break in a literal");
      if (c !== "\\") {
        const code = source.codePointAt(i);
        pushCodePoint(bytes, code);
        i += code > 0xffff ? 2 : 1;
        continue;
      }
      const e = source[i + 1];
      if (e === "\n") {
        // a spliced line
        line++;
        i += 2;
      } else if (Object.hasOwn(SIMPLE_ESCAPES, e)) {
        bytes.push(SIMPLE_ESCAPES[e]);
        i += 2;
      } else if (e === "x") {
        const hex = /^[0-9A-Fa-f]+/.exec(source.slice(i + 2))?.[0];
        if (!hex) fail("\\x without digits");
        const value = parseInt(hex, 16);
        if (wide) pushCodePoint(bytes, value);
        else bytes.push(value & 0xff);
        i += 2 + hex.length;
      } else if (e === "u" || e === "U") {
        const length = e === "u" ? 4 : 8;
        const hex = source.slice(i + 2, i + 2 + length);
        if (!/^[0-9A-Fa-f]+$/.test(hex) || hex.length !== length) fail(`bad \\${e} escape`);
        pushCodePoint(bytes, parseInt(hex, 16));
        i += 2 + length;
      } else if (e >= "0" && e <= "7") {
        const octal = /^[0-7]{1,3}/.exec(source.slice(i + 1))[0];
        bytes.push(parseInt(octal, 8) & 0xff);
        i += 1 + octal.length;
      } else {
        fail(`unknown escape \\${e}`);
      }
    }
  }

  // R"delimiter( ... )delimiter" from the opening quote at i.
  function raw() {
    const open = source.indexOf("(", i);
    if (open < 0) fail("raw literal without (");
    const delimiter = source.slice(i + 1, open);
    const close = source.indexOf(`)${delimiter}"`, open);
    if (close < 0) fail("unterminated raw literal");
    const text = source.slice(open + 1, close);
    i = close + delimiter.length + 2;
    return [...new TextEncoder().encode(text)];
  }

  while (i < source.length) {
    const c = source[i];
    if (c === "\n") {
      line++;
      i++;
    } else if (c === " " || c === "\t" || c === "\r" || c === "\f" || c === "\v") {
      i++;
    } else if (c === "/" && source[i + 1] === "/") {
      const end = source.indexOf("\n", i);
      i = end < 0 ? source.length : end;
    } else if (c === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      if (end < 0) fail("unterminated comment");
      for (let k = i; k < end; k++) if (source[k] === "\n") line++;
      i = end + 2;
    } else if (c === '"') {
      addLiteral(line, quoted('"', false));
    } else if (c === "'") {
      joinable = false;
      quoted("'", false);
    } else if (isIdentifierStart(c)) {
      let end = i + 1;
      while (end < source.length && isIdentifierPart(source[end])) end++;
      const word = source.slice(i, end);
      const next = source[end];
      i = end;
      if (next === '"' && RAW_PREFIXES.has(word)) {
        const startLine = line;
        const bytes = raw();
        for (const b of bytes) if (b === 10) line++;
        addLiteral(startLine, bytes);
      } else if (next === '"' && PREFIXES.has(word)) {
        addLiteral(line, quoted('"', word !== "u8"));
      } else if (next === "'" && PREFIXES.has(word)) {
        joinable = false;
        quoted("'", word !== "u8");
      } else {
        // any other word (a user-defined literal's suffix too) ends a run of literals
        joinable = false;
      }
    } else if (isDigit(c) || (c === "." && isDigit(source[i + 1] ?? ""))) {
      // a number, with its digit separators (1'000'000) and exponent signs
      let end = i + 1;
      while (end < source.length) {
        const d = source[end];
        if (isIdentifierPart(d) || d === "." || (d === "'" && isIdentifierPart(source[end + 1] ?? ""))) end++;
        else if ((d === "+" || d === "-") && /[eEpP]/.test(source[end - 1])) end++;
        else break;
      }
      i = end;
      joinable = false;
    } else {
      i++;
      joinable = false;
    }
  }

  const texts = [];
  for (const { line: at, bytes } of literals) {
    try {
      texts.push({ line: at, text: utf8.decode(new Uint8Array(bytes)) });
    } catch {
      // no UTF-8 text: a byte signature, never shown
    }
  }
  return texts;
}
