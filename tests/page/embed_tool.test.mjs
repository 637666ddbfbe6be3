// The page build step's own rules: permission resolution, the policy checks of HTML pages and
// the C++ text it writes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { test } from "node:test";

import {
  BuildError,
  buildTables,
  cppString,
  inlineScriptHashes,
  listPageFiles,
  resolveCapability,
} from "../../tools/page-tables.mjs";

const own = {
  manifest: "__app-acl__",
  permissions: {
    "allow-play-game": { allow: ["play_game"] },
    "deny-play-game": { deny: ["play_game"] },
    "allow-get-status": { allow: ["get_status"] },
  },
  sets: {},
};
const core = {
  manifest: "core",
  permissions: {
    "event:allow-listen": { allow: ["plugin:event|listen"] },
    "event:allow-emit": { allow: ["plugin:event|emit"] },
    "event:deny-emit": { deny: ["plugin:event|emit"] },
  },
  sets: { "event:default": ["event:allow-listen", "event:allow-emit"], "loop:a": ["loop:b"], "loop:b": ["loop:a"] },
};
const capability = (permissions, extra = {}) => ({
  identifier: "main",
  windows: ["main"],
  webviews: [],
  local: true,
  remote: [],
  permissions,
  ...extra,
});

test("grants, sets and denials resolve into a sorted command list", (t) => {
  const cases = [
    [["allow-get-status", "allow-play-game"], ["get_status", "play_game"]],
    [["core:event:default"], ["plugin:event|emit", "plugin:event|listen"]],
    [["core:event:default", "core:event:deny-emit"], ["plugin:event|listen"]],
    [["allow-play-game", "deny-play-game"], []],
    [["deny-play-game", "allow-play-game", "allow-get-status"], ["get_status"]],
  ];
  for (const [permissions, expected] of cases) {
    assert.deepEqual(resolveCapability(capability(permissions), [own, core]), expected, permissions.join());
  }
});

test("an unknown permission, a set cycle or a missing launcher manifest fails the build", () => {
  assert.throws(() => resolveCapability(capability(["allow-exit"]), [own, core]), /unknown permission "allow-exit"/);
  assert.throws(() => resolveCapability(capability(["core:event:allow-nothing"]), [own, core]), BuildError);
  assert.throws(() => resolveCapability(capability(["core:loop:a"]), [own, core]), /cycle/);
  assert.throws(() => resolveCapability(capability([]), [core]), /__app-acl__/);
});

test("a capability wider than the window main and the local page fails the build", () => {
  const cases = [
    { windows: ["main", "other"] },
    { windows: ["*"] },
    { webviews: ["main"] },
    { remote: ["https://example.com"] },
    { local: false },
  ];
  for (const extra of cases) {
    assert.throws(() => resolveCapability(capability(["allow-get-status"], extra), [own]), BuildError, JSON.stringify(extra));
  }
});

test("inline scripts are hashed and what the policy never allows is refused", () => {
  assert.deepEqual(inlineScriptHashes("/a.html", '<script type="module" src="/x.js"></script>'), []);
  assert.deepEqual(inlineScriptHashes("/a.html", "<script>go()</script>"), [
    `'sha256-${execHash("go()")}'`,
  ]);
  assert.deepEqual(inlineScriptHashes("/a.html", "<!-- <style> --><p>fine</p>"), []);
  for (const html of [
    "<style>p{}</style>",
    '<p style="color:red">x</p>',
    '<button onclick="go()">x</button>',
    '<a href="javascript:go()">x</a>',
  ]) {
    assert.throws(() => inlineScriptHashes("/a.html", html), BuildError, html);
  }
});

function execHash(text) {
  return execFileSync("sh", ["-c", "printf %s \"$0\" | openssl dgst -sha256 -binary | base64", text]).toString().trim();
}

test("C++ text literals survive every byte value", () => {
  const all = Buffer.from([...Array(256).keys()]);
  const literal = cppString(all);
  // No hex escapes (they swallow following digits) and no trigraph question marks.
  assert.doesNotMatch(literal, /\\x/);
  assert.doesNotMatch(literal.slice(1, -1), /\?/);
  const decoded = literal
    .slice(1, -1)
    .replace(/\\([0-7]{3})|(.)/gs, (_, octal, plain) => (octal ? String.fromCharCode(parseInt(octal, 8)) : plain));
  assert.deepEqual(Buffer.from(decoded, "latin1"), all);
});

test("a built folder becomes its files keyed by path, each compressed and restorable", () => {
  const dir = mkdtempSync(join(tmpdir(), "page-tables-"));
  try {
    mkdirSync(join(dir, "assets"));
    writeFileSync(join(dir, "index.html"), '<script type="module" src="/assets/app.js"></script>');
    writeFileSync(join(dir, "assets", "app.js"), "export {};\n");
    const files = listPageFiles(dir);
    assert.deepEqual(files.map((f) => f.path), ["/assets/app.js", "/index.html"]);
    const tables = buildTables(files, capability(["allow-get-status"]), [own]);
    for (const file of tables.files) assert.deepEqual(brotliDecompressSync(file.brotli), file.bytes);
    assert.equal(tables.scriptHashes.length, 1);
    assert.equal(tables.scriptHashes[0], `'sha256-${execHash("export {};\n")}'`);
    assert.deepEqual(tables.pageHashes, { "/index.html": [] });
    assert.deepEqual(tables.allowedCommands, ["get_status"]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the build step fails loudly on an empty folder", () => {
  const dir = mkdtempSync(join(tmpdir(), "page-tables-"));
  try {
    assert.throws(() => listPageFiles(dir), /empty/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
