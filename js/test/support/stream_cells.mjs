// Streams a workbook's cells from a path and prints the count, the units and
// the process's peak resident set: a process of its own, so that the peak is
// this read's alone.
import { readFileSync } from "node:fs";

import { iterCells } from "../../src/index.js";

// The peak resident set of this process alone, in KiB: /proc's VmHWM.
// getrusage's maxrss also counts the parent's peak before the exec (Linux
// keeps it across exec), which a large parent makes the floor.
function peakKiB() {
  try {
    const status = readFileSync("/proc/self/status", "utf8");
    return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]);
  } catch {
    return process.resourceUsage().maxRSS;
  }
}

let cells = 0;
let units = 0;
for await (const text of iterCells(process.argv[2])) {
  cells += 1;
  units += text.length;
}
process.stdout.write(JSON.stringify({ cells, units, maxRssKiB: peakKiB() }));
