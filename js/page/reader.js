// The page's Worker: reads the workbook with the package, here, where the
// file is read synchronously a slice at a time, and posts back progress and
// the record, its sheets cut to what a page can show.
import { read } from "../src/index.js";

// Cells shown per sheet; the counts say how many there are.
const SHOWN_CELLS = 2000;

self.onmessage = async ({ data: file }) => {
  const started = performance.now();
  const seconds = () => (performance.now() - started) / 1000;
  try {
    const record = await read(file, {
      onProgress: (bytesRead, totalBytes) => self.postMessage({ type: "progress", bytesRead, totalBytes, seconds: seconds() }),
    });
    const elapsed = seconds();
    for (const sheet of record.sheets ?? []) {
      sheet.cellCount = sheet.cells.length;
      sheet.cells = sheet.cells.slice(0, SHOWN_CELLS);
    }
    self.postMessage({ type: "done", record, bytes: file.size, seconds: elapsed });
  } catch (error) {
    self.postMessage({ type: "error", message: String(error && error.message ? error.message : error) });
  }
};
