#!/usr/bin/env node
// Peer for bench/compare: the npm xlsx package reads the workbook and every
// cell of every sheet is visited, as a program extracting the text would.
// Prints the counts so compare can check that the whole file was read.
"use strict";
const path = require("path");
const XLSX = require(path.join(__dirname, "node_modules", "xlsx"));

const file = process.argv[2];
if (!file) {
  console.error("usage: xlsx_read.js FILE");
  process.exit(2);
}
const book = XLSX.readFile(file);
let cells = 0;
let stringUnits = 0;
for (const name of book.SheetNames) {
  const sheet = book.Sheets[name];
  for (const key in sheet) {
    if (key[0] === "!") continue;
    const cell = sheet[key];
    if (cell.t === "z") continue;
    cells += 1;
    if (cell.t === "s") stringUnits += cell.v.length;
  }
}
console.log(`sheets=${book.SheetNames.length} cells=${cells} string_units=${stringUnits}`);
