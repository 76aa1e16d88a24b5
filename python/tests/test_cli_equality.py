"""The binding gives what the CLI gives: on every corpus file and every CLI
fixture, the record and its JSON text equal ``sheetstream --jsonl``,
``--json`` and ``-p`` byte for byte, and Workbook.to_dict() equals the
parsed ``--json`` object."""

from __future__ import annotations

import json
import tempfile
import unittest
from pathlib import Path

import support
from support import FIXTURES, SAMPLE, sheetstream


def inputs() -> list:
    files = [SAMPLE, *sorted(FIXTURES.glob("*.xml"))]
    try:
        files += support.corpus_files()
    except unittest.SkipTest:
        pass
    return [str(path) for path in files]


class CliEquality(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_cli()
        cls.temporary = tempfile.TemporaryDirectory(prefix="sheetstream-py-")
        # Inputs that fail before the filter runs are part of the record too.
        # A path on through a regular file names no file either (not-found).
        cls.failing = [str(Path(cls.temporary.name) / "missing.xml"), cls.temporary.name,
                       str(Path(SAMPLE) / "inner.xml")]
        cls.inputs = inputs()

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def cli_lines(self, *options, files):
        result = support.run_cli(*options, "--", *files)
        lines = result.stdout.decode("utf-8").splitlines(keepends=True)
        self.assertEqual(len(lines), len(files), result.stderr.decode("utf-8", "replace"))
        return lines

    def check_lines(self, line, path, **options):
        self.assertEqual(sheetstream.dumps(sheetstream.read_record(path, **options)) + "\n", line)
        # The renderer's own line, and the exit code its record names.
        got, exit_code = sheetstream.read_jsonl(path, **options)
        self.assertEqual(got, line.encode("utf-8"))
        self.assertEqual(exit_code, json.loads(line).get("error", {}).get("exit_code", 0))

    def test_json_lines(self):
        files = self.inputs + self.failing
        for path, line in zip(files, self.cli_lines("--jsonl", files=files)):
            with self.subTest(Path(path).name):
                self.check_lines(line, path)

    def test_properties_only(self):
        files = self.inputs + self.failing
        for path, line in zip(files, self.cli_lines("-p", "--jsonl", files=files)):
            with self.subTest(Path(path).name):
                self.check_lines(line, path, sheet_text=False)

    def test_pretty_json_and_workbook_objects(self):
        for path in self.inputs:
            with self.subTest(Path(path).name):
                text = support.run_cli("--json", "--", path).stdout.decode("utf-8")
                self.assertEqual(sheetstream.dumps(sheetstream.read_record(path), pretty=True) + "\n", text)
                cli = json.loads(text)
                try:
                    book = sheetstream.read(path)
                except sheetstream.FilterError as failure:
                    error = cli.pop("error")
                    self.assertEqual((error["kind"], error["exit_code"]), (failure.kind, failure.exit_code))
                    book = failure.workbook
                self.assertEqual(book.to_dict(), cli)

    def test_strict(self):
        # Damaged spots fail the document instead of being read past, and
        # the records say so as the CLI's do.
        files = self.inputs + self.failing
        for path, line in zip(files, self.cli_lines("--strict", "--jsonl", files=files)):
            with self.subTest(Path(path).name):
                self.check_lines(line, path, strict=True)

    def test_force(self):
        path = str(FIXTURES / "not-a-workbook.xml")
        line = self.cli_lines("--force", "--jsonl", files=[path])[0]
        self.check_lines(line, path, force=True)


if __name__ == "__main__":
    unittest.main()
