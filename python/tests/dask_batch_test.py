"""examples/dask_batch.py on a LocalCluster of 4 workers: over the corpus,
the CLI fixtures, generated workbooks and inputs that fail, its JSON lines
equal ``sheetstream --jsonl`` on the same list byte for byte, and so does
its exit code.

Dask is Debian's (python3-dask, python3-distributed), installed for the
system interpreter; this runs the example with the first interpreter that
has it and skips when none does.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support
from support import FIXTURES, SAMPLE

EXAMPLE = support.SOURCE_DIR / "examples" / "dask_batch.py"
TIMEOUT = 120


def dask_python():
    candidates = [os.environ.get("SHEETSTREAM_DASK_PYTHON"), sys.executable, "/usr/bin/python3"]
    for candidate in candidates:
        if not candidate or not os.access(candidate, os.X_OK):
            continue
        check = subprocess.run([candidate, "-c", "import dask.bag, distributed"], capture_output=True)
        if check.returncode == 0:
            return candidate
    return None


class DaskBatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.python = dask_python()
        if cls.python is None:
            raise unittest.SkipTest("no Python with dask and distributed (Debian: python3-dask python3-distributed)")
        support.require_cli()
        cls.temporary = tempfile.TemporaryDirectory(prefix="sheetstream-dask-")
        root = Path(cls.temporary.name)
        cls.generated = root / "generated"
        cls.generated.mkdir()
        for size, seed in (("40K", 1), ("120K", 2), ("400K", 3), ("1M", 4)):
            subprocess.run([sys.executable, str(support.GENERATOR), "--size", size, "--seed", str(seed),
                            "-o", str(cls.generated / f"generated-{size}-{seed}.xml")], check=True)
        shutil.copy(FIXTURES / "not-a-workbook.xml", cls.generated / "zz-not-a-workbook.xml")
        failing = [str(root / "missing.xml"), str(root)]
        try:
            corpus = [str(p) for p in support.corpus_files()]
        except unittest.SkipTest:
            corpus = []
        cls.paths = ([str(SAMPLE)] + [str(p) for p in sorted(FIXTURES.glob("*.xml"))] + corpus
                     + [str(p) for p in sorted(cls.generated.glob("*.xml"))] + failing)
        cls.list_file = root / "paths.txt"
        cls.list_file.write_text("".join(p + "\n" for p in cls.paths), encoding="utf-8")

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def run_example(self, *arguments):
        env = {**os.environ, "SHEETSTREAM_LIBRARY": support.LIBRARY,
               "PYTHONPATH": str(support.SOURCE_DIR / "python")}
        return subprocess.run([self.python, str(EXAMPLE), "--workers", "4", *arguments], capture_output=True,
                              env=env, timeout=TIMEOUT)

    def cli(self, *arguments):
        return support.run_cli("--jsonl", *arguments)

    def test_list_gives_the_cli_lines(self):
        output = Path(self.temporary.name) / "out.jsonl"
        result = self.run_example("--files-from", str(self.list_file), "--batch", "3", "-o", str(output))
        expected = self.cli("--files-from", str(self.list_file))
        self.assertEqual(result.returncode, expected.returncode, result.stderr.decode("utf-8", "replace"))
        self.assertNotEqual(expected.returncode, 0, "the list holds failing inputs")
        got_lines = output.read_bytes().splitlines(keepends=True)
        expected_lines = expected.stdout.splitlines(keepends=True)
        self.assertEqual(len(got_lines), len(self.paths))
        for path, got, want in zip(self.paths, got_lines, expected_lines):
            with self.subTest(Path(path).name):
                self.assertEqual(got, want)
        failures = sum(1 for line in expected_lines if b'"error":{' in line)
        summary = result.stderr.decode("utf-8")
        self.assertRegex(summary, rf"dask_batch: {len(self.paths)} files, [0-9.]+ MB in [0-9.]+ s, "
                                  rf"[0-9.]+ MB/s, {failures} failed")

    def test_directory_into_part_files(self):
        out_dir = Path(self.temporary.name) / "parts"
        result = self.run_example(str(self.generated), "--batch", "2", "--output-dir", str(out_dir), "-p")
        files = sorted(str(p) for p in self.generated.glob("*.xml"))
        expected = self.cli("-p", *files)
        self.assertEqual(result.returncode, expected.returncode, result.stderr.decode("utf-8", "replace"))
        parts = sorted(out_dir.glob("part-*.jsonl"))
        self.assertEqual(len(parts), (len(files) + 1) // 2)
        self.assertEqual(b"".join(p.read_bytes() for p in parts), expected.stdout)
        self.assertFalse(re.search(r"\.tmp$", " ".join(os.listdir(out_dir))), "a temporary part was left")


class WithoutDask(unittest.TestCase):
    """An interpreter that cannot import Dask: the example says what to
    install for it, or, when the system interpreter has Dask, runs there."""

    def run_example(self, python, *arguments, extra_env=None):
        env = {**os.environ, "SHEETSTREAM_LIBRARY": support.LIBRARY, "PYTHONPATH": str(support.SOURCE_DIR / "python")}
        env.pop("SHEETSTREAM_DASK_REEXEC", None)
        env.update(extra_env or {})
        return subprocess.run([python, str(EXAMPLE), "--workers", "2", *arguments], capture_output=True, env=env,
                              timeout=TIMEOUT)

    def test_names_what_to_install(self):
        with tempfile.TemporaryDirectory(prefix="sheetstream-nodask-") as directory:
            # A package that fails to import stands for one that is absent,
            # whichever interpreter runs the test.
            (Path(directory) / "distributed").mkdir()
            (Path(directory) / "distributed" / "__init__.py").write_text("raise ImportError('absent')\n")
            result = self.run_example(sys.executable, str(SAMPLE.parent),
                                      extra_env={"PYTHONPATH": os.pathsep.join([directory, str(support.SOURCE_DIR / "python")]),
                                                 "SHEETSTREAM_DASK_REEXEC": "1"})
        message = result.stderr.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 1, message)
        self.assertEqual(result.stdout, b"")
        self.assertIn(f"{sys.executable} cannot import Dask's distributed scheduler", message)
        self.assertIn(f'{sys.executable} -m pip install "dask[distributed]"', message)
        self.assertIn("apt-get install python3-dask python3-distributed", message)

    def test_runs_under_the_system_interpreter_that_has_it(self):
        check = subprocess.run([sys.executable, "-c", "import distributed"], capture_output=True)
        if check.returncode == 0:
            self.skipTest(f"{sys.executable} has Dask itself")
        system = "/usr/bin/python3"
        if dask_python() != system:
            self.skipTest(f"{system} has no Dask")
        result = self.run_example(sys.executable, str(SAMPLE.parent), "-q")
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        self.assertEqual(result.stdout, support.run_cli("--jsonl", str(SAMPLE)).stdout)


if __name__ == "__main__":
    unittest.main()
