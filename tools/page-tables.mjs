// The pieces of the page build step: listing the built page, the policy hashes, resolving the
// page's capability against the permission manifests, and writing the C++ source of the tables.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative, sep } from "node:path";
import { brotliCompressSync, constants as zlib } from "node:zlib";

export class BuildError extends Error {}

// Every regular file under dir, keyed "/" + its path relative to dir, sorted by key.
export function listPageFiles(dir) {
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) {
        const key = "/" + relative(dir, full).split(sep).join(posix.sep);
        files.push({ path: key, bytes: readFileSync(full) });
      } else throw new BuildError(`${full}: only plain files and folders can be page files`);
    }
  };
  walk(dir);
  if (files.length === 0) throw new BuildError(`${dir}: the built page folder is empty`);
  return files.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

export function policyHash(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

export const isScript = (path) => /\.(m?js)$/.test(path);
export const isHtml = (path) => /\.html?$/.test(path);

const TEXT_KINDS = /\.(html?|css|m?js|json|svg|txt|map)$/;
const FONT_KINDS = /\.(ttf|otf|woff2?)$/;

export function compress(path, bytes) {
  const mode = TEXT_KINDS.test(path)
    ? zlib.BROTLI_MODE_TEXT
    : FONT_KINDS.test(path)
      ? zlib.BROTLI_MODE_FONT
      : zlib.BROTLI_MODE_GENERIC;
  return brotliCompressSync(bytes, {
    params: {
      [zlib.BROTLI_PARAM_MODE]: mode,
      [zlib.BROTLI_PARAM_QUALITY]: zlib.BROTLI_MAX_QUALITY,
      [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// The policy hashes of an HTML page's inline scripts. Inline styles, style attributes, event
// handler attributes and javascript: addresses can never pass the page's policy, so a page that
// has any of them fails the build instead of failing silently in the window.
export function inlineScriptHashes(path, html) {
  const text = html.replace(/<!--[\s\S]*?-->/g, "");
  const hashes = [];
  for (const match of text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    hashes.push(policyHash(Buffer.from(match[2], "utf8")));
  }
  const refusals = [
    [/<style\b/i, "an inline style element"],
    [/<[a-z][^>]*\sstyle\s*=/i, "a style attribute"],
    [/<[a-z][^>]*\son[a-z]+\s*=/i, "an event handler attribute"],
    [/javascript:/i, "a javascript: address"],
  ];
  for (const [pattern, what] of refusals) {
    if (pattern.test(text)) throw new BuildError(`${path} has ${what}, which the page's policy refuses`);
  }
  return hashes;
}

// Resolves the capability's permission identifiers into the sorted list of allowed commands.
// An identifier "prefix:rest" names "rest" in the manifest called "prefix"; one without a known
// prefix names a permission of the launcher's own manifest. Denials win over grants.
export function resolveCapability(capability, manifests) {
  const byName = new Map(manifests.map((m) => [m.manifest, m]));
  const own = byName.get("__app-acl__");
  if (!own) throw new BuildError("the launcher's permission manifest (__app-acl__) is missing");
  checkCapabilityShape(capability);

  const allowed = new Set();
  const denied = new Set();
  const expand = (manifest, name, trail) => {
    if (trail.includes(`${manifest.manifest}:${name}`))
      throw new BuildError(`permission set cycle: ${[...trail, name].join(" -> ")}`);
    const permission = manifest.permissions?.[name];
    const set = manifest.sets?.[name];
    if (permission) {
      for (const command of permission.allow ?? []) allowed.add(command);
      for (const command of permission.deny ?? []) denied.add(command);
    } else if (set) {
      for (const member of set) expand(manifest, member, [...trail, `${manifest.manifest}:${name}`]);
    } else {
      throw new BuildError(`unknown permission "${name}" in manifest ${manifest.manifest}`);
    }
  };
  for (const id of capability.permissions) {
    const colon = id.indexOf(":");
    const prefix = colon > 0 ? id.slice(0, colon) : null;
    if (prefix !== null && byName.has(prefix) && prefix !== "__app-acl__") {
      expand(byName.get(prefix), id.slice(colon + 1), []);
    } else {
      expand(own, id, []);
    }
  }
  return [...allowed].filter((command) => !denied.has(command)).sort();
}

// The allowed-command table carries no window or origin patterns: the window shell grants the
// window "main" and the local page only, so a capability asking for more must not build.
function checkCapabilityShape(capability) {
  const fail = (why) => {
    throw new BuildError(`capability ${capability.identifier ?? "(unnamed)"}: ${why}`);
  };
  if (!Array.isArray(capability.permissions)) fail("permissions must be a list");
  if (JSON.stringify(capability.windows) !== JSON.stringify(["main"]))
    fail('it must name exactly the window "main"');
  if ((capability.webviews ?? []).length !== 0) fail("webview patterns are not supported");
  if ((capability.remote ?? []).length !== 0) fail("no remote origin may be granted");
  if (capability.local !== true) fail("it must grant the local page");
}

// C++ text literal: printable ASCII as is, everything else as three-digit octal escapes, which
// (unlike hex escapes) never swallow a following character.
export function cppString(bytes) {
  let out = "";
  for (const byte of bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f)
      out += String.fromCharCode(byte);
    else out += "\\" + byte.toString(8).padStart(3, "0");
  }
  return `"${out}"`;
}

const quote = (text) => cppString(Buffer.from(text, "utf8"));

function cppChunks(bytes, width = 64) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += width) {
    lines.push("    " + cppString(bytes.subarray(at, at + width)));
  }
  return lines.length ? lines.join("\n") : '    ""';
}

// The C++ source defining tw::shell::embedded_page_tables().
export function renderTables({ files, scriptHashes, pageHashes, allowedCommands }) {
  const out = [];
  out.push("// Made by tools/embed-page.mjs from the built page and its capability. Do not edit.");
  out.push('#include "shell/embedded_page.h"', "", "namespace tw::shell {", "namespace {", "");
  files.forEach((file, index) => {
    out.push(`// ${file.path}: ${file.bytes.length} bytes, ${file.brotli.length} stored`);
    out.push(`constexpr char kFile${index}[] =`, cppChunks(file.brotli) + ";", "");
  });
  out.push("constexpr PageFile kFiles[] = {");
  files.forEach((file, index) => {
    out.push(`    {${quote(file.path)}, {kFile${index}, sizeof kFile${index} - 1}},`);
  });
  out.push("};", "", "}  // namespace", "");
  out.push("PageTables embedded_page_tables() {", "  PageTables tables;", "  tables.files = kFiles;");
  out.push(`  tables.script_hashes = {${scriptHashes.map(quote).join(", ")}};`);
  out.push("  tables.page_hashes = {");
  for (const [page, hashes] of Object.entries(pageHashes)) {
    out.push(`      {${quote(page)}, {${hashes.map(quote).join(", ")}}},`);
  }
  out.push("  };", "  tables.allowed_commands = {");
  for (const command of allowedCommands) out.push(`      ${quote(command)},`);
  out.push("  };", "  return tables;", "}", "", "}  // namespace tw::shell", "");
  return out.join("\n");
}

// Everything the build step computes from the built page and the capability.
export function buildTables(files, capability, manifests) {
  const scriptHashes = files.filter((f) => isScript(f.path)).map((f) => policyHash(f.bytes));
  const pageHashes = {};
  for (const file of files.filter((f) => isHtml(f.path))) {
    pageHashes[file.path] = inlineScriptHashes(file.path, file.bytes.toString("utf8"));
  }
  return {
    files: files.map((f) => ({ ...f, brotli: compress(f.path, f.bytes) })),
    scriptHashes,
    pageHashes,
    allowedCommands: resolveCapability(capability, manifests),
  };
}
