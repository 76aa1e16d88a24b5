// The peak resident set of this process alone, in KiB: /proc's VmHWM.
// getrusage's maxrss also counts the parent's peak before the exec (Linux
// keeps it across exec), which a large parent makes the floor.
import { readFileSync } from "node:fs";

export function peakKiB() {
  try {
    const status = readFileSync("/proc/self/status", "utf8");
    return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]);
  } catch {
    return process.resourceUsage().maxRSS;
  }
}
