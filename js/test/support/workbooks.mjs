// What the package's tests share: where the CLI, the workbooks and the
// shared corpus are, and the CLI run on a file.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const packageDir = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const repositoryDir = resolve(packageDir, "..");

// The CLI of the native build the package is compared with.
export const cliPath = process.env.SHEETSTREAM_CLI ?? join(repositoryDir, "build", "bin", "sheetstream");

export const corpusDir = process.env.SHEETSTREAM_CORPUS ?? resolve(repositoryDir, "..", "shared", "corpus");

function xmlFiles(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((name) => name.endsWith(".xml"))
    .sort()
    .map((name) => join(dir, name));
}

// Every workbook the package must read as the CLI does: the repository's,
// the CLI's failure fixtures, and the shared corpus where it is present.
export function workbooks() {
  return [
    join(repositoryDir, "examples", "sample.xml"),
    ...xmlFiles(join(repositoryDir, "tests", "workbooks")),
    ...xmlFiles(join(repositoryDir, "tests", "cli", "fixtures")),
    ...xmlFiles(corpusDir),
  ];
}

// The CLI's output and exit code for a file.
export function cli(args) {
  const run = spawnSync(cliPath, args, { maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  return { stdout: run.stdout, status: run.status };
}

export function cliVersion() {
  return execFileSync(cliPath, ["--version"]).toString().trim();
}

// Every cell of a --json record in order, with its sheet's name.
export function cellsOf(record) {
  const cells = [];
  for (const sheet of record.sheets ?? []) {
    for (const text of sheet.cells) cells.push({ sheet: sheet.name, text });
  }
  return cells;
}
