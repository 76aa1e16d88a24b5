// The package as a user gets it: packed, installed offline from the tarball
// into a project of its own, imported by name, with its declarations; and
// its version is the tree's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { cli, packageDir, repositoryDir } from "./support/workbooks.mjs";

function treeVersion() {
  const file = join(repositoryDir, "VERSION");
  if (existsSync(file)) return readFileSync(file, "utf8").trim();
  return /project\(sheetstream VERSION ([0-9.]+)/.exec(readFileSync(join(repositoryDir, "CMakeLists.txt"), "utf8"))[1];
}

test("the package's version is the tree's", () => {
  assert.equal(JSON.parse(readFileSync(join(packageDir, "package.json"))).version, treeVersion());
});

test("installs offline from its tarball and reads as the CLI does", { timeout: 120000 }, () => {
  const dir = mkdtempSync(join(tmpdir(), "sheetstream-pack-"));
  try {
    const packed = JSON.parse(execFileSync("npm", ["pack", "--json", "--pack-destination", dir], { cwd: packageDir }));
    const files = packed[0].files.map((file) => file.path);
    for (const needed of ["dist/sheetstream.wasm", "dist/sheetstream.mjs", "src/index.js", "src/worker.js", "index.d.ts"]) {
      assert.ok(files.includes(needed), `${needed} is packed`);
    }
    assert.ok(!files.some((file) => file.startsWith("test/")), "the tests stay out");
    const project = join(dir, "project");
    mkdirSync(project);
    writeFileSync(join(project, "package.json"), JSON.stringify({ name: "user", private: true, type: "module" }));
    execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", join(dir, packed[0].filename)], {
      cwd: project,
      stdio: "ignore",
    });
    const sample = join(repositoryDir, "examples", "sample.xml");
    writeFileSync(
      join(project, "use.mjs"),
      `import { readJsonl } from "sheetstream";\nprocess.stdout.write((await readJsonl(process.argv[2])).line);\n`,
    );
    const line = execFileSync(process.execPath, ["use.mjs", sample], { cwd: project });
    assert.equal(Buffer.compare(line, cli(["--jsonl", sample]).stdout), 0);
    const types = readFileSync(join(project, "node_modules", "sheetstream", "index.d.ts"), "utf8");
    assert.match(types, /export declare function iterCells/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
