"""What the binding's tests share: where the filter, the CLI, the fixtures
and the corpus are, the heap's counters, and a check that a piece of work
left no block, no heap allocation and no file descriptor behind.

CTest passes every path in the environment; run by hand from the source
tree, the build tree's ``build/`` is used.
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import subprocess
import sys
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("SHEETSTREAM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
LIBRARY = os.environ.setdefault("SHEETSTREAM_LIBRARY", str(SOURCE_DIR / "build" / "lib" / "libsheetstream.so"))
CLI = os.environ.get("SHEETSTREAM_CLI", str(Path(LIBRARY).parent.parent / "bin" / "sheetstream"))
CORPUS_DIR = Path(os.environ.get("SHEETSTREAM_CORPUS_DIR", SOURCE_DIR.parent / "shared" / "corpus"))
FIXTURES = SOURCE_DIR / "tests" / "cli" / "fixtures"
SAMPLE = SOURCE_DIR / "examples" / "sample.xml"
GENERATOR = SOURCE_DIR / "bench" / "gen_workbook"

if str(SOURCE_DIR / "python") not in sys.path:
    sys.path.insert(0, str(SOURCE_DIR / "python"))

import sheetstream  # noqa: E402
from sheetstream import _host  # noqa: E402


def corpus_files() -> list:
    """The shared corpus's workbooks, or a skip when it is not there."""
    if not CORPUS_DIR.is_dir():
        raise unittest.SkipTest(f"no corpus at {CORPUS_DIR}")
    files = sorted(CORPUS_DIR.glob("*.xml"))
    if not files:
        raise unittest.SkipTest(f"no workbooks in {CORPUS_DIR}")
    return files


def require_cli() -> str:
    if not os.access(CLI, os.X_OK):
        raise unittest.SkipTest(f"no sheetstream program at {CLI}")
    return CLI


def run_cli(*arguments: str, cwd=None) -> subprocess.CompletedProcess:
    return subprocess.run([require_cli(), "--quiet", *arguments], capture_output=True, cwd=cwd,
                          env={**os.environ, "SHEETSTREAM_LIBRARY": LIBRARY})


class HeapCounts(ctypes.Structure):
    _fields_ = [("allocations", ctypes.c_uint64), ("frees", ctypes.c_uint64), ("failures", ctypes.c_uint64)]


def hostutil() -> ctypes.CDLL:
    library = sheetstream.load_library().hostutil()
    if library is None:
        raise unittest.SkipTest("no utility library beside the filter")
    return library


def heap_counts() -> HeapCounts:
    counts = HeapCounts()
    hostutil().SsHeapGetCounts(ctypes.byref(counts))
    return counts


def fail_allocations(succeed_first: int, fail_count: int) -> None:
    hostutil().SsHeapFailAfter(ctypes.c_uint64(succeed_first), ctypes.c_uint64(fail_count))


def open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


class LeakCheck(unittest.TestCase):
    """A TestCase whose `nothing_left` block checks that the work inside it
    freed every block and heap allocation and closed every file."""

    @contextlib.contextmanager
    def nothing_left(self):
        before = heap_counts()
        descriptors = open_descriptors()
        try:
            yield
        finally:
            fail_allocations(0, 0)
            after = heap_counts()
            self.assertEqual(_host.live_documents(), 0, "a document's block is still registered")
            self.assertEqual(after.allocations - before.allocations, after.frees - before.frees,
                             "heap allocations and frees differ")
            self.assertEqual(open_descriptors(), descriptors, "a file was left open")
