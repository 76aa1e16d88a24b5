"""How documents fail: FilterError with the file and the filter's result,
OSError for paths that cannot be opened, the CLI's error records, and no
block, allocation or file left behind by any of them."""

from __future__ import annotations

import errno
import io
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support
from support import FIXTURES, SAMPLE, sheetstream


class FilterErrors(support.LeakCheck):
    def test_reader_failure_keeps_what_was_read(self):
        path = FIXTURES / "malformed.xml"
        with self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
            sheetstream.read(path)
        failure = caught.exception
        self.assertEqual((failure.file, failure.kind, failure.exit_code, failure.result),
                         (str(path), "reader-failed", 6, 9))
        self.assertEqual(failure.message, "mismatched end tag")
        self.assertEqual((failure.reason, failure.offset, failure.line, failure.column),
                         ("mismatched-end-tag", 302, 7, 46))
        self.assertEqual(str(failure), f"{path}:7:46: mismatched end tag")
        self.assertEqual([(s.name, s.cells) for s in failure.workbook.sheets],
                         [("Broken", ["before the fault", "unclosed"])])

    def test_an_encoding_nobody_knows_is_named(self):
        path = FIXTURES / "unknown-encoding.xml"
        for name, call in (("read", lambda: sheetstream.read(path)),
                           ("iter_cells", lambda: list(sheetstream.iter_cells(path)))):
            with self.subTest(name), self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
                call()
            failure = caught.exception
            self.assertEqual((failure.kind, failure.exit_code, failure.result), ("unsupported-encoding", 11, 18))
            self.assertEqual(failure.message, 'declared encoding "x-foo" is not supported')
        # A code page the reader knows reads like UTF-8.
        book = sheetstream.read(support.SOURCE_DIR / "tests" / "workbooks" / "encoding-shift-jis.xml")
        self.assertEqual(book.sheets[0].name, "\u8868\u4e00")

    def test_the_reader_says_where_and_why(self):
        # The cell stream ends with the same account as a whole read.
        cases = [
            ("whole", lambda data: sheetstream.read(io.BytesIO(data))),
            ("cells", lambda data: list(sheetstream.iter_cells(io.BytesIO(data), cells_per_read=1))),
        ]
        head = b'<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet">\n'
        documents = [
            ("undeclared entity", head + b"<Worksheet>\n  <Data>&bogus;</Data>", "undeclared-entity", 3, 9,
             "undeclared entity"),
            ("unexpected end", head + b"<Worksheet><Data>x</Data>", "unexpected-end", 2, 26,
             "unexpected end of document"),
        ]
        for how, run in cases:
            for name, data, reason, line, column, message in documents:
                with self.subTest(how=how, document=name), self.nothing_left():
                    with self.assertRaises(sheetstream.FilterError) as caught:
                        run(data)
                    failure = caught.exception
                    self.assertEqual((failure.kind, failure.reason, failure.line, failure.column, failure.message),
                                     ("reader-failed", reason, line, column, message))
                    self.assertEqual(failure.offset, data.index(b"&") if b"&" in data else len(data))

    def test_recoveries_are_counted_and_placed(self):
        # The same spots for every way of reading, and a sound document has none.
        path = FIXTURES / "damaged.xml"
        spots = [("undeclared-prefix", 98, 3, 13), ("bare-ampersand", 145, 4, 28),
                 ("html-entity", 173, 4, 56), ("html-entity", 182, 4, 65)]
        book = sheetstream.read(path)
        self.assertEqual(book.recoveries.count, 4)
        self.assertEqual([(s.reason, s.offset, s.line, s.column) for s in book.recoveries.first], spots)
        self.assertTrue(book.recoveries)
        self.assertEqual(book.to_dict()["recoveries"],
                         {"count": 4, "first": [dict(zip(("reason", "offset", "line", "column"), spot))
                                                for spot in spots]})
        with sheetstream.iter_cells(path, cells_per_read=1) as cells:
            self.assertFalse(cells.recoveries, "known only once the stream has ended")
            self.assertEqual(list(cells), ["P&L", "\u00e9t\u00e9", "still read"])
            self.assertEqual(cells.recoveries, book.recoveries)
        sound = sheetstream.read(SAMPLE)
        self.assertFalse(sound.recoveries)
        self.assertEqual(sound.recoveries.count, 0)
        self.assertNotIn("recoveries", sound.to_dict())

    def test_strict_reading_fails_where_recoveries_would_read_past(self):
        path = FIXTURES / "damaged.xml"
        for name, call in (("read", lambda: sheetstream.read(path, strict=True)),
                           ("iter_cells", lambda: list(sheetstream.iter_cells(path, strict=True)))):
            with self.subTest(name), self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
                call()
            failure = caught.exception
            self.assertEqual((failure.kind, failure.exit_code, failure.reason, failure.line, failure.column),
                             ("reader-failed", 6, "bad-reference", 4, 28))
            self.assertFalse(failure.recoveries)
        # A failure after recoveries keeps them: the '&' is read past, the
        # end tag is not.
        data = (b'<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet">\n'
                b"<Worksheet><Table><Row><Cell><Data>A & B</Data></Cell></Wrong>")
        with self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
            sheetstream.read(io.BytesIO(data))
        failure = caught.exception
        self.assertEqual(failure.reason, "mismatched-end-tag")
        self.assertEqual(failure.recoveries.count, 1)
        self.assertEqual(failure.recoveries.first[0], sheetstream.Recovery("bare-ampersand", data.index(b"&"), 2, 38))
        self.assertEqual(failure.workbook.recoveries, failure.recoveries)
        self.assertEqual(sheetstream.read(SAMPLE, strict=True).sheets, sheetstream.read(SAMPLE).sheets)

    def test_offsets_are_the_files_whatever_the_encoding(self):
        # A user who seeks to the offset lands on the fault, mark included.
        text = ('<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet">\n'
                "<Worksheet>\n  <Data>\u00e9t\u00e9 &bogus;</Data>")
        for codec in ("utf-16-le", "utf-16-be"):
            with self.subTest(codec), self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
                data = "\ufeff".encode(codec) + text.encode(codec)
                sheetstream.read(io.BytesIO(data))
            failure = caught.exception
            self.assertEqual((failure.reason, failure.line, failure.column), ("undeclared-entity", 3, 13))
            self.assertEqual(failure.offset, data.index("&".encode(codec)))

    def test_an_unknown_encoding_is_named(self):
        data = (b'<?xml version="1.0" encoding="x-foo"?>'
                b'<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"/>')
        with self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
            sheetstream.read(io.BytesIO(data))
        failure = caught.exception
        self.assertEqual((failure.kind, failure.exit_code, failure.result, failure.message, failure.reason),
                         ("unsupported-encoding", 11, 18, 'declared encoding "x-foo" is not supported', None))

    def test_no_workbook_is_refused_before_the_filter(self):
        cases = [
            ("html", (FIXTURES / "not-a-workbook.xml").read_bytes(), "not a SpreadsheetML 2003 workbook"),
            ("empty", b"", "not a workbook: the file is empty"),
        ]
        for name, data, message in cases:
            with self.subTest(name), self.nothing_left():
                with self.assertRaises(sheetstream.FilterError) as caught:
                    sheetstream.read(io.BytesIO(data))
                self.assertEqual((caught.exception.kind, caught.exception.result), ("not-a-workbook", None))
                self.assertTrue(caught.exception.message.startswith(message), caught.exception.message)

    def test_namespace_in_utf16_counts(self):
        data = SAMPLE.read_text(encoding="utf-8").replace('encoding="UTF-8"', "", 1)
        for codec in ("utf-16-le", "utf-16-be"):
            with self.subTest(codec):
                bom = "\ufeff".encode(codec)
                book = sheetstream.read(io.BytesIO(bom + data.encode(codec)))
                self.assertEqual([s.name for s in book.sheets], ["Sales", "Notes"])

    def test_force_hands_anything_to_the_filter(self):
        with self.nothing_left():
            book = sheetstream.read(FIXTURES / "not-a-workbook.xml", force=True)
        self.assertEqual(book.sheets, [])
        self.assertEqual(book.property_list, [])

    def test_paths_that_cannot_be_opened_raise_oserror(self):
        with tempfile.TemporaryDirectory() as directory:
            cases = [
                ("missing", Path(directory) / "missing.xml", FileNotFoundError),
                ("directory", Path(directory), IsADirectoryError),
                ("below a file", SAMPLE / "inside.xml", NotADirectoryError),
            ]
            for name, path, error in cases:
                with self.subTest(name), self.nothing_left(), self.assertRaises(error):
                    sheetstream.read(path)

    def test_read_error_of_the_file_object(self):
        class Failing(io.RawIOBase):
            def __init__(self, data, fail_at):
                self.data, self.position, self.fail_at = data, 0, fail_at

            def readable(self):
                return True

            def seekable(self):
                return True

            def seek(self, offset, whence=0):
                self.position = offset if whence == 0 else len(self.data) + offset
                return self.position

            def tell(self):
                return self.position

            def readinto(self, buffer):
                if self.position >= self.fail_at:
                    raise OSError(errno.EIO, "Input/output error")
                chunk = self.data[self.position:self.fail_at][:len(buffer)]
                buffer[:len(chunk)] = chunk
                self.position += len(chunk)
                return len(chunk)

        data = SAMPLE.read_bytes()
        with self.nothing_left(), self.assertRaises(sheetstream.FilterError) as caught:
            sheetstream.read(Failing(data, len(data) // 2))
        self.assertEqual(caught.exception.kind, "unreadable")
        self.assertEqual(caught.exception.message, "read error: " + os.strerror(errno.EIO))

    def test_exception_in_the_file_object_rises_unchanged(self):
        class Broken(io.BytesIO):
            def readinto(self, buffer):
                raise RuntimeError("the file object's own bug")

        with self.nothing_left(), self.assertRaisesRegex(RuntimeError, "own bug"):
            sheetstream.read(Broken(SAMPLE.read_bytes()))


class NoMemory(support.LeakCheck):
    """The heap failing at each of the filter's allocations in turn."""

    def test_each_allocation_failing(self):
        cases = [
            ("block", 0, "no-memory", 461),
            ("text buffer", 1, "no-memory", 461),
            ("reader set-up", 2, "reader-failed", 18),
        ]
        for name, succeed_first, kind, result in cases:
            with self.subTest(name), self.nothing_left():
                support.fail_allocations(succeed_first, 1)
                with self.assertRaises(sheetstream.FilterError) as caught:
                    sheetstream.read(SAMPLE)
                support.fail_allocations(0, 0)
                self.assertEqual((caught.exception.kind, caught.exception.result), (kind, result))
                if kind == "no-memory":
                    self.assertEqual(caught.exception.message,
                                     f"the filter had no memory for the document (result {result})")

    def test_every_later_allocation_failing_still_ends_cleanly(self):
        # Whatever the reader allocates after the block and the buffer: each
        # failure ends the document with a FilterError or reads it whole.
        for succeed_first in range(3, 16):
            with self.subTest(succeed_first=succeed_first), self.nothing_left():
                support.fail_allocations(succeed_first, 1)
                try:
                    sheetstream.read(SAMPLE)
                except sheetstream.FilterError as failure:
                    self.assertIn(failure.kind, ("no-memory", "reader-failed"))
                finally:
                    support.fail_allocations(0, 0)


class Records(support.LeakCheck):
    """read_record never raises for a document: every failure is a record."""

    def test_error_records(self):
        with tempfile.TemporaryDirectory() as directory:
            missing = str(Path(directory) / "missing.xml")
            # The last column: whether reading only the properties fails too;
            # the malformed fixture breaks after its properties.
            cases = [
                ("missing", missing, "not-found", 3, "no such file", True),
                ("directory", directory, "unreadable", 4, "is a directory", True),
                ("not a workbook", str(FIXTURES / "not-a-workbook.xml"), "not-a-workbook", 5,
                 "not a SpreadsheetML 2003 workbook: its first 64 KiB do not name the namespace "
                 "urn:schemas-microsoft-com:office:spreadsheet (--force reads it all the same)", True),
                ("malformed", str(FIXTURES / "malformed.xml"), "reader-failed", 6,
                 "mismatched end tag", False),
            ]
            # The reader's place of the fault, for the one document it refused.
            where = {"reason": "mismatched-end-tag", "offset": 302, "line": 7, "column": 46}
            for name, path, kind, code, message, properties_fail in cases:
                with self.subTest(name), self.nothing_left():
                    record = sheetstream.read_record(path)
                    self.assertEqual(record["file"], path)
                    expected = {"kind": kind, "exit_code": code, "message": message}
                    if kind == "reader-failed":
                        expected.update(where)
                    self.assertEqual(record["error"], expected)
                    self.assertEqual(list(record["error"]), list(expected))
                    self.assertEqual(list(record), ["file", "properties", "sheets", "error"])
                    without_sheets = sheetstream.read_record(path, sheet_text=False)
                    self.assertEqual(list(without_sheets),
                                     ["file", "properties"] + (["error"] if properties_fail else []))

    def test_unreadable_file(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every file")
        with tempfile.NamedTemporaryFile(suffix=".xml") as file:
            os.chmod(file.name, 0)
            record = sheetstream.read_record(file.name)
        self.assertEqual(record["error"]["kind"], "unreadable")
        self.assertEqual(record["error"]["message"], "permission denied")


class Library(unittest.TestCase):
    """Loading the filter, in a fresh interpreter each time, since a process
    keeps the first filter it loads."""

    def run_python(self, code, library):
        env = {**os.environ, "SHEETSTREAM_LIBRARY": library,
               "PYTHONPATH": os.pathsep.join([str(support.SOURCE_DIR / "python"), os.environ.get("PYTHONPATH", "")])}
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)

    def test_facts_of_the_loaded_filter(self):
        library = sheetstream.load_library()
        self.assertEqual(library.info_number(1), 56)
        self.assertEqual(library.info_number(2), 656)
        self.assertEqual(library.info_number(12), 0x12345678)
        self.assertRegex(library.info_text(8), r"^[A-Z][a-z]{2} [ 0-9]\d \d{4}$")
        self.assertRegex(library.info_text(9), r"^\d\d:\d\d:\d\d$")

    def test_bad_libraries_are_named(self):
        # Both beside the real filter, where the binding's compiled part is
        # found whatever the build tree is called.
        hostutil = str(Path(support.LIBRARY).with_name("libsheetstream-hostutil.so"))
        missing = str(Path(support.LIBRARY).with_name("libsheetstream-missing.so"))
        cases = [
            ("missing", missing, "cannot load the filter " + missing),
            ("no filter", hostutil, "does not export VwGetRtns"),
        ]
        code = ("import sheetstream\n"
                "try:\n    sheetstream.read(%r)\n"
                "except sheetstream.LibraryError as error:\n    print(error)\n" % str(SAMPLE))
        for name, library, message in cases:
            with self.subTest(name):
                result = self.run_python(code, library)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(message, result.stdout)


if __name__ == "__main__":
    unittest.main()
