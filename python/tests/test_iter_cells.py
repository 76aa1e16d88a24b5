"""sheetstream.iter_cells: chunked reads resumed from the position record
give the same cells as one read, and however the iteration ends (to the
end, a break, an exception, Ctrl-C while the filter runs) nothing stays
open."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import support
from support import FIXTURES, SAMPLE, sheetstream


def all_cells(book, with_sheet=False):
    return [(s.name, c) if with_sheet else c for s in book.sheets for c in s.cells]


def cells_until_failure(path, **options):
    """The cells iter_cells yields, and the FilterError it ends with, if any."""
    cells = []
    try:
        for item in sheetstream.iter_cells(path, **options):
            cells.append(item)
    except sheetstream.FilterError as failure:
        return cells, failure
    return cells, None


class Generated:
    """A few generated workbooks, large enough that a read takes a while."""

    directory = None

    @classmethod
    def path(cls, size="2M", seed=1) -> Path:
        if not support.GENERATOR.exists():
            raise unittest.SkipTest("no workbook generator")
        if cls.directory is None:
            cls.directory = tempfile.TemporaryDirectory(prefix="sheetstream-py-")
        path = Path(cls.directory.name) / f"generated-{size}-{seed}.xml"
        if not path.exists():
            subprocess.run([sys.executable, str(support.GENERATOR), "--size", size, "--seed", str(seed),
                            "-o", str(path)], check=True)
        return path


def tearDownModule():
    if Generated.directory is not None:
        Generated.directory.cleanup()
        Generated.directory = None


class SameCellsInChunks(support.LeakCheck):
    CHUNKS = (1, 3, 1024)

    def check(self, path):
        try:
            book, failure = sheetstream.read(path), None
        except sheetstream.FilterError as error:
            book, failure = error.workbook, error
        for with_sheet in (False, True):
            expected = all_cells(book, with_sheet)
            for chunk in self.CHUNKS:
                with self.subTest(path=path.name, cells_per_read=chunk, with_sheet=with_sheet), self.nothing_left():
                    cells, got_failure = cells_until_failure(path, cells_per_read=chunk, with_sheet=with_sheet)
                    self.assertEqual(cells, expected)
                    self.assertEqual(got_failure is None, failure is None)
                    if failure is not None:
                        self.assertEqual((got_failure.kind, got_failure.result, got_failure.message),
                                         (failure.kind, failure.result, failure.message))

    def test_fixtures(self):
        for path in (SAMPLE, FIXTURES / "edge-cases.xml", FIXTURES / "malformed.xml"):
            self.check(path)

    def test_corpus(self):
        for path in support.corpus_files():
            self.check(path)

    def test_generated(self):
        self.check(Generated.path("300K", 7))

    def test_refuses_a_chunk_of_nothing(self):
        with self.nothing_left(), self.assertRaises(ValueError):
            sheetstream.iter_cells(SAMPLE, cells_per_read=0)

    def test_opening_errors_rise_at_once(self):
        with self.nothing_left():
            with self.assertRaises(FileNotFoundError):
                sheetstream.iter_cells(FIXTURES / "missing.xml")
            with self.assertRaises(sheetstream.FilterError) as caught:
                sheetstream.iter_cells(FIXTURES / "not-a-workbook.xml")
            self.assertEqual(caught.exception.kind, "not-a-workbook")


class EndingEarly(support.LeakCheck):
    def test_break_frees_the_block(self):
        with self.nothing_left():
            seen = []
            for text in sheetstream.iter_cells(SAMPLE, cells_per_read=2):
                seen.append(text)
                if len(seen) == 5:
                    break
        self.assertEqual(seen, all_cells(sheetstream.read(SAMPLE))[:5])

    def test_with_block_closes(self):
        with self.nothing_left():
            with sheetstream.iter_cells(SAMPLE, cells_per_read=1) as cells:
                self.assertEqual(next(cells), "Region")
                kept = cells
            # Kept alive past the block: still closed.
            self.assertEqual(list(kept), [])

    def test_close_before_the_first_cell(self):
        with self.nothing_left():
            cells = sheetstream.iter_cells(SAMPLE)
            cells.close()
            cells.close()

    def test_exception_in_the_loop_closes(self):
        for exception in (KeyboardInterrupt, RuntimeError):
            with self.subTest(exception.__name__), self.nothing_left():
                with self.assertRaises(exception):
                    for index, _ in enumerate(sheetstream.iter_cells(SAMPLE, cells_per_read=1)):
                        if index == 3:
                            raise exception()


@unittest.skipUnless(threading.current_thread() is threading.main_thread(), "signals reach the main thread only")
class CtrlC(support.LeakCheck):
    """SIGINT arriving while the filter is inside a read: the read ends at
    the next cell, KeyboardInterrupt rises from the call, nothing is left."""

    def interrupt_soon(self, delay=0.05):
        timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        return timer

    def test_read_is_interrupted(self):
        path = Generated.path()
        for attempt in range(3):
            with self.subTest(attempt=attempt), self.nothing_left():
                timer = self.interrupt_soon()
                started = time.monotonic()
                try:
                    with self.assertRaises(KeyboardInterrupt):
                        # Several reads' worth of time: the signal lands in one.
                        for _ in range(50):
                            sheetstream.read(path)
                finally:
                    timer.join()
                self.assertLess(time.monotonic() - started, 5)

    def test_iter_cells_is_interrupted(self):
        path = Generated.path()
        with self.nothing_left():
            timer = self.interrupt_soon()
            try:
                with self.assertRaises(KeyboardInterrupt):
                    for _ in range(50):
                        for _ in sheetstream.iter_cells(path, cells_per_read=1_000_000):
                            pass
            finally:
                timer.join()

    def test_read_jsonl_is_interrupted(self):
        # The filter runs without the interpreter lock here; the signal is
        # seen at the next read of the file.
        path = Generated.path()
        with self.nothing_left():
            timer = self.interrupt_soon()
            try:
                with self.assertRaises(KeyboardInterrupt):
                    for _ in range(200):
                        sheetstream.read_jsonl(path)
            finally:
                timer.join()

    def test_a_handler_of_the_program_is_left_in_charge(self):
        calls = []
        previous = signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
        try:
            with self.nothing_left():
                timer = self.interrupt_soon(0.02)
                book = sheetstream.read(Generated.path())
                timer.join()
                # The signal may land after the read; give the handler its turn.
                deadline = time.monotonic() + 2
                while not calls and time.monotonic() < deadline:
                    time.sleep(0.01)
        finally:
            signal.signal(signal.SIGINT, previous)
        self.assertEqual(calls, [signal.SIGINT])
        self.assertGreater(len(all_cells(book)), 1000, "the program's handler does not stop the read")


if __name__ == "__main__":
    unittest.main()
