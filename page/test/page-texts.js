// The page's own texts and the fonts of the stylesheet, for the font check. Where a text may be
// shown is not always known from its source, so the script's and the launcher's texts are taken
// whole: every string of the page's script and every string literal of the native sources
// (status messages, notices and error texts all start as one). A few literals that never reach
// the page (log lines, names of files) only ask the fonts for more than needed.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { parseAst } from "vite";
import { cppStringLiterals } from "./cpp-strings.js";

export const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), "..");
const REPO_DIR = join(PAGE_DIR, "..");
const NATIVE_SOURCE_FOLDERS = ["src", "config"];

// The families of the stylesheet's @font-face rules, each with its font files (paths in page/).
export function fontFaces(css) {
  const faces = new Map();
  for (const [, body] of css.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const family = /font-family:\s*["']?([^"';]+?)["']?\s*;/.exec(body)?.[1];
    const url = /src:\s*url\(["']?([^"')]+)["']?\)/.exec(body)?.[1];
    if (!family || !url) throw new Error(`an @font-face rule without a family or a file: ${body}`);
    faces.set(family, [...(faces.get(family) ?? []), join("src", url)]);
  }
  return faces;
}

// The family a computed font-family list draws with first.
export function firstFamily(list) {
  return list.split(",")[0].trim().replace(/^["']|["']$/g, "");
}

// Every drawn text of the document's body (text nodes and placeholders) with its element.
export function documentTexts(doc) {
  const texts = [];
  const walk = (element) => {
    const placeholder = element.getAttribute("placeholder");
    if (placeholder) texts.push({ text: placeholder, element });
    for (const node of element.childNodes) {
      if (node.nodeType === 1) walk(node);
      else if (node.nodeType === 3 && node.textContent.trim() !== "") {
        texts.push({ text: node.textContent.trim(), element });
      }
    }
  };
  walk(doc.body);
  return texts;
}

// Every string and template text of page/src/*.js, with its file and line.
export function scriptTexts() {
  const texts = [];
  const folder = join(PAGE_DIR, "src");
  for (const name of readdirSync(folder).filter((n) => n.endsWith(".js")).sort()) {
    const code = readFileSync(join(folder, name), "utf8");
    const where = (offset) => `page/src/${name}:${code.slice(0, offset).split("\n").length}`;
    visit(parseAst(code), (node) => {
      if (node.type === "Literal" && typeof node.value === "string") {
        texts.push({ text: node.value, where: where(node.start) });
      } else if (node.type === "TemplateElement") {
        texts.push({ text: node.value.cooked ?? node.value.raw, where: where(node.start) });
      }
    });
  }
  return texts;
}

function visit(node, see) {
  if (Array.isArray(node)) {
    for (const item of node) visit(item, see);
  } else if (node !== null && typeof node === "object") {
    if (typeof node.type === "string") see(node);
    for (const value of Object.values(node)) visit(value, see);
  }
}

// Every string literal of the native sources (*.cpp, *.h), with its file and line.
export function nativeTexts() {
  const texts = [];
  for (const folder of NATIVE_SOURCE_FOLDERS) {
    for (const path of sourceFiles(join(REPO_DIR, folder))) {
      const file = relative(REPO_DIR, path);
      let literals;
      try {
        literals = cppStringLiterals(readFileSync(path, "utf8"));
      } catch (error) {
        throw new Error(`${file}: ${error.message}`);
      }
      for (const { line, text } of literals) texts.push({ text, where: `${file}:${line}` });
    }
  }
  return texts;
}

// The C++ files below a folder, in a fixed order; linked folders and files are not followed.
function sourceFiles(folder) {
  const files = [];
  const entries = readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name));
  for (const entry of entries) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) files.push(...sourceFiles(path));
    else if (entry.isFile() && /\.(cpp|h)$/.test(entry.name)) files.push(path);
  }
  return files;
}
