#!/usr/bin/env node
// Turns the built page folder and the page's capability into the C++ source of the program's
// page tables: the brotli-compressed page files, the policy hashes and the allowed commands.
//
// node tools/embed-page.mjs --dist <folder> --capability <file> --permissions <folder> --out <file>
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";

import { BuildError, buildTables, listPageFiles, renderTables } from "./page-tables.mjs";

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch (error) {
    throw new BuildError(`${path}: ${error.message}`);
  }
}

function main() {
  const { values } = parseArgs({
    options: {
      dist: { type: "string" },
      capability: { type: "string" },
      permissions: { type: "string" },
      out: { type: "string" },
    },
  });
  for (const key of ["dist", "capability", "permissions", "out"]) {
    if (!values[key]) throw new BuildError(`--${key} is required`);
  }
  const manifests = readdirSync(values.permissions)
    .filter((name) => name.endsWith(".json"))
    .sort()
    .map((name) => readJson(join(values.permissions, name)));
  const tables = buildTables(listPageFiles(values.dist), readJson(values.capability), manifests);
  mkdirSync(dirname(values.out), { recursive: true });
  writeFileSync(values.out, renderTables(tables));
  const stored = tables.files.reduce((sum, f) => sum + f.brotli.length, 0);
  console.log(
    `embed-page: ${tables.files.length} page files (${stored} bytes stored), ` +
      `${tables.scriptHashes.length} script hash(es), ${tables.allowedCommands.length} allowed commands`,
  );
}

try {
  main();
} catch (error) {
  console.error(`embed-page: ${error instanceof BuildError ? error.message : error.stack}`);
  process.exit(1);
}
