// Streams a workbook's cells from a path and prints the count, the units and
// the process's peak resident set: a process of its own, so that the peak is
// this read's alone.
import { iterCells } from "../../src/index.js";
import { peakKiB } from "./peak.mjs";

let cells = 0;
let units = 0;
for await (const text of iterCells(process.argv[2])) {
  cells += 1;
  units += text.length;
}
process.stdout.write(JSON.stringify({ cells, units, maxRssKiB: peakKiB() }));
