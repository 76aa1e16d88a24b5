// The package against the CLI of the native build, on every workbook of the
// repository and of the shared corpus: the same --jsonl bytes and exit
// code, the same --json record, the same cells however they are chunked.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { describe, test } from "node:test";

import { iterCells, read, readJsonl, SheetstreamError } from "../src/index.js";
import { cellsOf, cli, workbooks } from "./support/workbooks.mjs";

async function collect(iterable) {
  const items = [];
  for await (const item of iterable) items.push(item);
  return items;
}

const NONE = { count: 0, first: [] };

// Reads `cells` to its end and checks it against the record: its cells,
// then its failure as a SheetstreamError, and the recoveries both carry.
async function assertCellsMatch(cells, record, what) {
  const seen = [];
  let failure = null;
  try {
    for await (const cell of cells) seen.push(cell);
  } catch (error) {
    failure = error;
  }
  assert.deepEqual(seen, cellsOf(record), `cells ${what}`);
  const recoveries = record.recoveries ?? NONE;
  assert.deepEqual(cells.recoveries, recoveries, `the stream's recoveries ${what}`);
  if (record.error === undefined) {
    assert.equal(failure, null, `no failure ${what}`);
    return;
  }
  assert.ok(failure instanceof SheetstreamError, `a failure ${what}`);
  assert.equal(failure.kind, record.error.kind);
  assert.equal(failure.exitCode, record.error.exit_code);
  assert.equal(failure.message, record.error.message);
  assert.equal(failure.line, record.error.line ?? null);
  assert.equal(failure.column, record.error.column ?? null);
  assert.equal(failure.reason, record.error.reason ?? null);
  assert.equal(failure.offset, record.error.offset ?? null);
  assert.deepEqual(failure.recoveries, recoveries, `the failure's recoveries ${what}`);
}

describe("every workbook reads as the CLI reads it", () => {
  test("among them are documents with recoveries, with and without a failure", () => {
    const recovered = workbooks().map((file) => JSON.parse(cli(["--jsonl", file]).stdout.toString()));
    assert.ok(recovered.some((record) => record.recoveries && record.error === undefined));
    assert.ok(recovered.some((record) => record.recoveries && record.error !== undefined));
  });

  for (const file of workbooks()) {
    test(basename(file), async () => {
      const jsonl = cli(["--jsonl", file]);
      const line = await readJsonl(file);
      assert.equal(Buffer.compare(Buffer.from(line.line), jsonl.stdout), 0, "the --jsonl line differs");
      assert.equal(line.exitCode, jsonl.status);

      const pretty = cli(["--json", file]);
      const record = await read(file);
      assert.deepEqual(record, JSON.parse(pretty.stdout.toString()));

      const propertiesOnly = cli(["-p", "--jsonl", file]);
      const properties = await readJsonl(file, { sheetText: false });
      assert.equal(properties.line, propertiesOnly.stdout.toString());

      // From memory, named as the path: the same line.
      const bytes = readFileSync(file);
      assert.equal((await readJsonl(new Uint8Array(bytes), { name: file })).line, line.line);

      // Cells one a read, a few a read and many a read: the record's cells,
      // and then the record's failure, if any, with the damaged spots read
      // past on the iterator and on the failure.
      for (const cellsPerRead of [1, 7, 4096]) {
        await assertCellsMatch(iterCells(file, { cellsPerRead, withSheet: true }), record, `at ${cellsPerRead} a read`);
      }

      // Strict: the same bytes as --strict, its cells and its failure.
      const strictLine = cli(["--strict", "--jsonl", file]);
      const strict = await readJsonl(file, { strict: true });
      assert.equal(Buffer.compare(Buffer.from(strict.line), strictLine.stdout), 0, "the --strict --jsonl line differs");
      assert.equal(strict.exitCode, strictLine.status);
      const strictRecord = await read(file, { strict: true });
      assert.deepEqual(strictRecord, JSON.parse(strict.line));
      assert.equal(strictRecord.recoveries, undefined, "a strict read recovers from nothing");
      await assertCellsMatch(iterCells(file, { strict: true, withSheet: true }), strictRecord, "strict");

      // From memory, plain strings.
      const plain = [];
      try {
        for await (const text of iterCells(bytes)) plain.push(text);
      } catch (error) {
        assert.ok(record.error !== undefined, String(error));
      }
      assert.deepEqual(plain, cellsOf(record).map((cell) => cell.text));
    });
  }
});

describe("sources", () => {
  const sample = new URL("../../examples/sample.xml", import.meta.url).pathname;

  test("bytes have no name unless given one; an ArrayBuffer reads as its bytes", async () => {
    const bytes = readFileSync(sample);
    const unnamed = await read(new Uint8Array(bytes));
    assert.equal(unnamed.file, null);
    assert.ok((await readJsonl(bytes)).line.startsWith('{"file":null,'));
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const named = await read(buffer, { name: "book.xml" });
    assert.equal(named.file, "book.xml");
    assert.deepEqual({ ...named, file: null }, unnamed);
  });

  test("a path that cannot be opened: read throws, readJsonl gives the CLI's line", async () => {
    const cases = [
      ["/nonexistent/book.xml", "not-found", 3],
      // Through a regular file: no such file either.
      [`${sample}/inner.xml`, "not-found", 3],
      [new URL("../../examples", import.meta.url).pathname, "unreadable", 4],
    ];
    for (const [path, kind, exitCode] of cases) {
      const expected = cli(["--jsonl", path]);
      const record = JSON.parse(expected.stdout.toString());
      await assert.rejects(read(path), (error) => {
        assert.ok(error instanceof SheetstreamError);
        assert.equal(error.kind, kind);
        assert.equal(error.message, record.error.message);
        assert.deepEqual(error.recoveries, { count: 0, first: [] });
        return true;
      });
      const line = await readJsonl(path);
      assert.equal(line.line, expected.stdout.toString(), path);
      assert.equal((await readJsonl(path, { sheetText: false })).line, cli(["-p", "--jsonl", path]).stdout.toString());
      assert.equal(line.exitCode, exitCode);
      assert.equal(expected.status, exitCode);
      await assert.rejects(collect(iterCells(path)), (error) => error.kind === kind);
    }
  });

  test("a Blob in Node is read only when copying is allowed", async () => {
    const bytes = readFileSync(sample);
    await assert.rejects(read(new Blob([bytes])), TypeError);
    const expected = await readJsonl(bytes, { name: "sample.xml" });
    assert.equal((await readJsonl(new Blob([bytes]), { copy: true, name: "sample.xml" })).line, expected.line);
    assert.deepEqual(await collect(iterCells(new Blob([bytes]), { copy: true })), cellsOf(await read(bytes)).map((c) => c.text));
  });

  test("a path that cannot seek is refused unless copying is allowed", async () => {
    const fifo = join(mkdtempSync(join(tmpdir(), "sheetstream-fifo-")), "book.xml");
    execFileSync("mkfifo", [fifo]);
    const writer = spawn("sh", ["-c", 'cat "$1" > "$2"', "_", sample, fifo]);
    const refused = await readJsonl(fifo);
    assert.equal(refused.exitCode, 4);
    assert.match(refused.line, /"kind":"unreadable"/);
    // The refusal opened and closed the pipe; the writer goes again.
    await new Promise((resolve) => writer.on("exit", resolve));
    const again = spawn("sh", ["-c", 'cat "$1" > "$2"', "_", sample, fifo]);
    const copied = await readJsonl(fifo, { copy: true, name: sample });
    await new Promise((resolve) => again.on("exit", resolve));
    rmSync(dirname(fifo), { recursive: true, force: true });
    assert.equal(copied.line, cli(["--jsonl", sample]).stdout.toString());
  });

  test("a damaged document from memory carries its recoveries, with no name", async () => {
    const file = new URL("../../tests/cli/fixtures/damaged.xml", import.meta.url).pathname;
    const expected = JSON.parse(cli(["--jsonl", file]).stdout.toString());
    assert.ok(expected.recoveries.count > 0);
    const record = await read(readFileSync(file));
    assert.deepEqual(record, { ...expected, file: null });
    const line = (await readJsonl(readFileSync(file))).line;
    assert.ok(line.startsWith('{"file":null,'));
    assert.deepEqual(JSON.parse(line), record);
  });

  test("a source of another type is refused", async () => {
    await assert.rejects(read(42), TypeError);
    await assert.rejects(collect(iterCells({})), TypeError);
  });

  test("a file that is no workbook is refused unless forced, as the CLI does", async () => {
    const file = new URL("../../tests/cli/fixtures/not-a-workbook.xml", import.meta.url).pathname;
    const refused = await read(file);
    assert.equal(refused.error.kind, "not-a-workbook");
    const forced = await readJsonl(file, { force: true });
    assert.equal(forced.line, cli(["--force", "--jsonl", file]).stdout.toString());
    assert.equal(forced.exitCode, cli(["--force", "--jsonl", file]).status);
  });

  test("strict reading fails where a damaged spot would be read past, as --strict", async () => {
    const file = new URL("../../tests/cli/fixtures/damaged.xml", import.meta.url).pathname;
    const strict = await readJsonl(file, { strict: true });
    const expected = cli(["--strict", "--jsonl", file]);
    assert.equal(strict.line, expected.stdout.toString());
    assert.equal(strict.exitCode, expected.status);
  });
});

describe("cells", () => {
  // A cell that begins with U+FEFF, one with a character outside the BMP,
  // an empty one and a long one past the filter's text piece.
  const long = "x".repeat(5000);
  const book = `<?xml version="1.0"?>
<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">
<Worksheet ss:Name="One"><Table><Row>
<Cell><Data ss:Type="String">&#xFEFF;mark</Data></Cell>
<Cell><Data ss:Type="String">&#x1F363;</Data></Cell>
<Cell><Data ss:Type="String"></Data></Cell>
<Cell><Data ss:Type="String">${long}</Data></Cell>
</Row></Table></Worksheet>
<Worksheet ss:Name="Two"><Table><Row><Cell><Data ss:Type="Number">1</Data></Cell></Row></Table></Worksheet>
</Workbook>`;
  const bytes = new TextEncoder().encode(book);

  test("come out as the record has them, with their sheets", async () => {
    const record = await read(bytes);
    assert.deepEqual(record.sheets[0].cells, ["\uFEFFmark", "\u{1F363}", "", long]);
    assert.deepEqual(await collect(iterCells(bytes)), [...record.sheets[0].cells, "1"]);
    const withSheet = await collect(iterCells(bytes, { withSheet: true, cellsPerRead: 2 }));
    assert.deepEqual(withSheet.map((cell) => cell.sheet), ["One", "One", "One", "One", "Two"]);
  });

  test("a failure comes after the cells read before it, with where it is", async () => {
    const broken = new TextEncoder().encode(book.replace("</Row></Table></Worksheet>\n<Worksheet", "</Table></Worksheet>\n<Worksheet"));
    const cells = [];
    await assert.rejects(
      (async () => {
        for await (const cell of iterCells(broken)) cells.push(cell);
      })(),
      (error) => {
        assert.ok(error instanceof SheetstreamError);
        assert.equal(error.kind, "reader-failed");
        assert.equal(error.reason, "mismatched-end-tag");
        assert.equal(error.line, 9);
        assert.ok(error.column > 0);
        return true;
      },
    );
    assert.deepEqual(cells, ["\uFEFFmark", "\u{1F363}", "", long]);
  });

  test("a signal ends the stream", async () => {
    const controller = new AbortController();
    const cells = [];
    await assert.rejects(
      (async () => {
        for await (const cell of iterCells(bytes, { signal: controller.signal, cellsPerRead: 1 })) {
          cells.push(cell);
          if (cells.length === 2) controller.abort();
        }
      })(),
      { name: "AbortError" },
    );
    assert.ok(cells.length >= 2 && cells.length < 5);
    const aborted = new AbortController();
    aborted.abort();
    await assert.rejects(collect(iterCells(bytes, { signal: aborted.signal })), { name: "AbortError" });
  });

  test("progress counts up to the file's size", async () => {
    const seen = [];
    await collect(iterCells(bytes, { onProgress: (bytesRead, totalBytes) => seen.push([bytesRead, totalBytes]) }));
    assert.ok(seen.length >= 1);
    assert.deepEqual(seen.at(-1), [bytes.length, bytes.length]);
    for (let i = 1; i < seen.length; ++i) assert.ok(seen[i][0] >= seen[i - 1][0]);
  });
});
