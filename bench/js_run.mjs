#!/usr/bin/env node
// One timed run for bench/js_speed, in a fresh process:
//   node bench/js_run.mjs MODE FILE
// MODE: iterCells, read, readJsonl (the package in js/), or sheetjs (the npm
// xlsx package reading the file to text: sheet_to_csv for every sheet and
// its properties). Prints one JSON line: the seconds inside the call (the
// module loaded and instantiated before the clock starts), what was read
// for the check, and the process's peak RSS.
import { createRequire } from "node:module";
import { peakKiB } from "../js/test/support/peak.mjs";

const [mode, file] = process.argv.slice(2);
const sheetstream = await import(new URL("../js/src/index.js", import.meta.url));

// Loads and instantiates the module outside the timing.
await sheetstream.readJsonl(new TextEncoder().encode("<x/>"));

let started = performance.now();
const out = { mode };
if (mode === "iterCells") {
  let cells = 0;
  let units = 0;
  for await (const text of sheetstream.iterCells(file)) {
    cells += 1;
    units += text.length;
  }
  Object.assign(out, { cells, units });
} else if (mode === "read") {
  const record = await sheetstream.read(file);
  out.cells = record.sheets.reduce((sum, sheet) => sum + sheet.cells.length, 0);
} else if (mode === "readJsonl") {
  const { line } = await sheetstream.readJsonl(file);
  out.bytes = Buffer.byteLength(line);
} else if (mode === "sheetjs") {
  const XLSX = createRequire(new URL("./node_modules/", import.meta.url))("xlsx");
  started = performance.now();
  const book = XLSX.readFile(file);
  let chars = JSON.stringify(book.Props ?? {}).length + JSON.stringify(book.Custprops ?? {}).length;
  for (const name of book.SheetNames) chars += XLSX.utils.sheet_to_csv(book.Sheets[name]).length;
  Object.assign(out, { sheets: book.SheetNames.length, chars });
} else {
  throw new Error(`unknown mode ${mode}`);
}
out.seconds = (performance.now() - started) / 1000;
out.maxRssMiB = peakKiB() / 1024;
process.stdout.write(`${JSON.stringify(out)}\n`);
