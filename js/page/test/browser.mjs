// The page in headless Chromium: served on 127.0.0.1, a workbook set on its
// file input, what it shows checked against the CLI's record; a failure's
// line and column; the package's own Worker from a page's main thread; and
// no request leaving 127.0.0.1. Saves a screenshot of each page read.
//   node browser.mjs          (js/page/test/run installs puppeteer-core)
// SHEETSTREAM_BROWSER_BENCH=FILE also reads FILE and prints the Worker's MB/s.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { serve } from "../serve.js";

const repository = new URL("../../..", import.meta.url).pathname;
const cliPath = process.env.SHEETSTREAM_CLI ?? join(repository, "build", "bin", "sheetstream");
const shots = process.env.SHEETSTREAM_SCREENSHOTS ?? join(repository, "build", "js-browser-test");
const puppeteerDir = process.env.SHEETSTREAM_PUPPETEER_DIR ?? shots;
const puppeteer = createRequire(join(puppeteerDir, "package.json"))("puppeteer-core");

function cliRecord(file) {
  return JSON.parse(spawnSync(cliPath, ["--json", file]).stdout.toString());
}

const server = await serve(0);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await puppeteer.launch({
  executablePath: process.env.SHEETSTREAM_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
const requests = [];
let failures = 0;

async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}\n${error.stack}`);
  }
}

async function openPage() {
  const page = await browser.newPage();
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => console.log(`page error: ${error.message}`));
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(`${origin}/page/`, { waitUntil: "load" });
  return page;
}

async function readInPage(page, file, timeout = 60000) {
  const input = await page.$("#file");
  await input.uploadFile(file);
  await page.waitForSelector('body[data-state="done"]', { timeout });
}

try {
  mkdirSync(shots, { recursive: true });

  await check("shows a workbook's properties, sheets, cells, headers and footers", async () => {
    const file = join(repository, "examples", "sample.xml");
    const expected = cliRecord(file);
    const page = await openPage();
    await readInPage(page, file);
    const rows = await page.$$eval("#properties tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(
      rows,
      expected.properties.map((p) => [p.name, p.type, p.value === null ? "" : String(p.value)]),
    );
    const tabs = await page.$$eval("#tabs button", (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(tabs, expected.sheets.map((s) => s.name));
    const cells = await page.$$eval("#sheet ol.cells li", (items) => items.map((li) => li.textContent));
    assert.deepEqual(cells, expected.sheets[0].cells);
    const headers = await page.$$eval("#sheet ul.headers-footers li", (items) => items.map((li) => li.textContent));
    assert.deepEqual(headers, expected.sheets[0].headers_footers);
    assert.equal(await page.$eval("#failure", (e) => e.hidden), true);
    await page.click("#tabs button:nth-child(2)");
    const second = await page.$$eval("#sheet ol.cells li", (items) => items.map((li) => li.textContent));
    assert.deepEqual(second, expected.sheets[1].cells);
    await page.screenshot({ path: join(shots, "page-sample.png"), fullPage: true });
    await page.close();
  });

  await check("shows a failure's line, column and reason with the text read before it", async () => {
    const file = join(repository, "tests", "cli", "fixtures", "malformed.xml");
    const expected = cliRecord(file);
    assert.ok(expected.error && expected.error.line > 0);
    const page = await openPage();
    await readInPage(page, file);
    assert.equal(await page.$eval("#failure", (e) => e.hidden), false);
    assert.equal(
      await page.$eval("#failure-where", (e) => e.textContent),
      `line ${expected.error.line}, column ${expected.error.column}`,
    );
    assert.equal(await page.$eval("#failure-reason", (e) => e.textContent), expected.error.reason);
    const cells = await page.$$eval("#sheet ol.cells li", (items) => items.map((li) => li.textContent));
    assert.deepEqual(cells, expected.sheets[0]?.cells ?? []);
    await page.screenshot({ path: join(shots, "page-failure.png"), fullPage: true });
    await page.close();
  });

  await check("the package on a page's main thread reads a Blob in a Worker of its own", async () => {
    const file = join(repository, "examples", "sample.xml");
    const expectedLine = spawnSync(cliPath, ["--jsonl", file]).stdout.toString();
    const bytes = [...readFileSync(file)];
    const page = await openPage();
    const answer = await page.evaluate(
      async (bytes, name) => {
        const { readJsonl, iterCells, read } = await import("/src/index.js");
        const blob = new File([new Uint8Array(bytes)], "sample.xml");
        const { line } = await readJsonl(blob, { name });
        const cells = [];
        for await (const text of iterCells(blob, { cellsPerRead: 3 })) cells.push(text);
        const record = await read(blob);
        return { line, cells, file: record.file };
      },
      bytes,
      file,
    );
    assert.equal(answer.line, expectedLine);
    const expected = cliRecord(file);
    assert.deepEqual(answer.cells, expected.sheets.flatMap((s) => s.cells));
    assert.equal(answer.file, "sample.xml");
    await page.close();
  });

  await check("through the Worker, recoveries reach the stream and a strict failure carries its place", async () => {
    const file = join(repository, "tests", "cli", "fixtures", "damaged.xml");
    const expected = cliRecord(file);
    const strictLine = JSON.parse(spawnSync(cliPath, ["--strict", "--jsonl", file]).stdout.toString());
    const page = await openPage();
    const answer = await page.evaluate(
      async (bytes) => {
        const { iterCells, read } = await import("/src/index.js");
        const blob = new File([new Uint8Array(bytes)], "damaged.xml");
        const stream = iterCells(blob, { withSheet: true });
        const before = stream.recoveries;
        const cells = [];
        for await (const cell of stream) cells.push(cell);
        const strict = iterCells(blob, { strict: true });
        let failure = null;
        try {
          for await (const _ of strict) {
          }
        } catch (error) {
          failure = { name: error.name, kind: error.kind, reason: error.reason, line: error.line, column: error.column,
                      offset: error.offset, recoveries: error.recoveries };
        }
        const record = await read(blob);
        return { before, cells, recoveries: stream.recoveries, failure, strictRecoveries: strict.recoveries,
                 record: record.recoveries };
      },
      [...readFileSync(file)],
    );
    assert.equal(answer.before, null);
    assert.deepEqual(answer.cells, expected.sheets.flatMap((s) => s.cells.map((text) => ({ sheet: s.name, text }))));
    assert.deepEqual(answer.recoveries, expected.recoveries);
    assert.deepEqual(answer.record, expected.recoveries);
    const { kind, reason, line, column, offset } = strictLine.error;
    assert.deepEqual(answer.failure, { name: "SheetstreamError", kind, reason, line, column, offset,
                                       recoveries: { count: 0, first: [] } });
    assert.deepEqual(answer.strictRecoveries, { count: 0, first: [] });
    await page.close();
  });

  if (process.env.SHEETSTREAM_BROWSER_BENCH) {
    await check("reads a large workbook in the page's Worker", async () => {
      const page = await openPage();
      await readInPage(page, process.env.SHEETSTREAM_BROWSER_BENCH, 600000);
      const rate = await page.$eval("body", (b) => b.dataset.megabytesPerSecond);
      console.log(`# page worker: ${rate} MB/s on ${process.env.SHEETSTREAM_BROWSER_BENCH}`);
      await page.screenshot({ path: join(shots, "page-large.png") });
      await page.close();
    });
  }

  await check("no request leaves 127.0.0.1", async () => {
    assert.ok(requests.length > 0);
    const away = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith("blob:"));
    assert.deepEqual(away, []);
  });
} finally {
  await browser.close();
  server.close();
}
console.log(failures === 0 ? "# browser tests passed" : `# ${failures} browser tests failed`);
process.exit(failures === 0 ? 0 : 1);
