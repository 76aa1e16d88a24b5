// Code pages decode in the module as in the native build: the same cells
// for every byte of a single-byte code page and for lead and trail byte
// pairs of the multi-byte ones. The module's C library has iconv tables of
// its own; where they differ from glibc's today the case is marked todo
// and says how (the decoding of code pages is to follow one table in every
// build, and these become plain tests).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";

import { readJsonl } from "../src/index.js";
import { cli } from "./support/workbooks.mjs";

const dir = mkdtempSync(join(tmpdir(), "sheetstream-encodings-"));
after(() => rmSync(dir, { recursive: true, force: true }));

// Every byte but '<' and '&' as a cell; for a multi-byte code page, each
// byte from 0x80 up followed by a few trail bytes.
function workbook(encoding, multiByte) {
  const cells = [];
  for (let byte = 0x20; byte <= 0xff; ++byte) {
    if (byte === 0x3c || byte === 0x26) continue;
    if (multiByte && byte >= 0x80) {
      for (const trail of [0x40, 0x5c, 0x7e, 0xa1, 0xfe]) cells.push(Buffer.from([byte, trail]));
    } else {
      cells.push(Buffer.from([byte]));
    }
  }
  return Buffer.concat([
    Buffer.from(`<?xml version="1.0" encoding="${encoding}"?>\n<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"` +
      ` xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet"><Worksheet ss:Name="S"><Table><Row>`),
    ...cells.flatMap((bytes) => [Buffer.from('<Cell><Data ss:Type="String">'), bytes, Buffer.from("</Data></Cell>")]),
    Buffer.from("</Row></Table></Worksheet></Workbook>\n"),
  ]);
}

const Cases = [
  { encoding: "windows-1250" },
  { encoding: "windows-1251" },
  { encoding: "windows-1252" },
  { encoding: "ISO-8859-2" },
  { encoding: "ISO-8859-15" },
  { encoding: "KOI8-R" },
  { encoding: "KOI8-U" },
  { encoding: "EUC-KR", multiByte: true },
  { encoding: "Shift_JIS", multiByte: true, todo: "the module reads 0x81FE as U+FF43 and knows no NEC row 0x87 (U+2460...)" },
  { encoding: "GB18030", multiByte: true, todo: "0xFE7E decodes to nothing in the module, U+9FB9 natively" },
  { encoding: "GBK", multiByte: true, todo: "0xFE7E decodes to nothing in the module, U+9FB9 natively" },
  { encoding: "Big5", multiByte: true, todo: "a lone 0x80 gives U+FFFD and 0xF9FE U+2593 in the module, nothing and U+FFED natively" },
  { encoding: "EUC-JP", multiByte: true, todo: "invalid lead bytes give U+FFFD in the module, nothing natively" },
  { encoding: "IBM037", todo: "the module's iconv knows no IBM037" },
];

describe("code pages decode as the native build decodes them", () => {
  for (const { encoding, multiByte = false, todo } of Cases) {
    test(encoding, { todo }, async () => {
      const file = join(dir, `${encoding}.xml`);
      writeFileSync(file, workbook(encoding, multiByte));
      const expected = cli(["--jsonl", file]);
      const line = await readJsonl(file);
      assert.equal(line.line, expected.stdout.toString());
      assert.equal(line.exitCode, expected.status);
    });
  }
});
