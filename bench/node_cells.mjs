#!/usr/bin/env node
// Peer row for bench/compare: the npm package in js/ streams every cell of a
// workbook (iterCells) and prints how many it saw, so compare can check that
// the whole file was read. compare runs it only when js/ holds a built package.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const js = join(dirname(fileURLToPath(import.meta.url)), "..", "js");
const manifest = JSON.parse(readFileSync(join(js, "package.json"), "utf8"));
const exported = manifest.exports;
const entry = (typeof exported === "string" ? exported
  : exported && (exported["."]?.import ?? exported["."]?.default ?? exported["."] ?? exported.import))
  ?? manifest.module ?? manifest.main ?? "index.js";
const sheetstream = await import(pathToFileURL(join(js, typeof entry === "string" ? entry : entry.default)).href);
let cells = 0;
for await (const _ of sheetstream.iterCells(process.argv[2])) cells += 1;
console.log(`cells=${cells}`);
