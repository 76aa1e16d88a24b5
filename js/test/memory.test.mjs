// A file streamed from a path takes the same memory whatever its size: the
// reader pulls its bytes through a file descriptor, a buffer at a time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { repositoryDir } from "./support/workbooks.mjs";

const generator = join(repositoryDir, "bench", "gen_workbook");
const streamer = new URL("./support/stream_cells.mjs", import.meta.url).pathname;

test("cells stream from a path in constant memory", { timeout: 120000 }, () => {
  const dir = mkdtempSync(join(tmpdir(), "sheetstream-js-"));
  try {
    const runs = [];
    for (const size of ["16M", "64M"]) {
      const file = join(dir, `wb-${size}.xml`);
      execFileSync("python3", [generator, "--size", size, "--stats", "-o", file], { stdio: "ignore" });
      const stats = JSON.parse(readFileSync(`${file}.stats.json`));
      const run = JSON.parse(execFileSync(process.execPath, [streamer, file]).toString());
      // Every Data element is a cell, a comment's too.
      assert.equal(run.cells, stats.cells + stats.comments, `${size}: cells`);
      assert.equal(run.units, stats.cell_text_units + stats.comment_text_units, `${size}: units`);
      runs.push(run.maxRssKiB / 1024);
    }
    const [small, large] = runs;
    assert.ok(large < 96, `peak ${large.toFixed(1)} MiB for 64 MB`);
    assert.ok(large <= small * 1.1, `peak ${small.toFixed(1)} MiB for 16 MB, ${large.toFixed(1)} MiB for 64 MB`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
