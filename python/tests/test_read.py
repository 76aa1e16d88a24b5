"""sheetstream.read: the Workbook, its properties and sheets, from every
kind of source the binding takes."""

from __future__ import annotations

import io
import os
import threading
import unittest
from datetime import datetime, timezone

import support
from support import FIXTURES, SAMPLE, sheetstream

SAMPLE_CELLS = {
    "Sales": ["Region", "Quarter", "Revenue", "North & East", "2024-01-01T00:00:00.000", "412000.25", "Zürich",
              "2024-01-01T00:00:00.000", "98500", "Total before tax"],
    "Notes": ["Figures are provisional.\nFinal numbers follow in April.", "日本支社 🍣"],
}


class ReadSample(support.LeakCheck):
    def test_properties_have_python_types(self):
        with self.nothing_left():
            book = sheetstream.read(SAMPLE)
        utc = timezone.utc
        self.assertEqual(book.properties, {
            "title": "Quarterly sales",
            "author": "Ada Lovelace",
            "company": "Analytical Engines Ltd",
            "created": datetime(2024, 3, 1, 10, 0, tzinfo=utc),
            "last_saved": datetime(2024, 3, 15, 16, 45, 30, tzinfo=utc),
            "version": "16.00",
            "Project code": "SE-1843",
            "Reviewed": True,
            "Target": 1250000.5,
            # Written with a +02:00 offset; the filter sends it in UTC.
            "Due": datetime(2024, 6, 30, 15, 0, tzinfo=utc),
        })
        for name, value in book.properties.items():
            with self.subTest(name):
                if isinstance(value, datetime):
                    self.assertEqual(value.utcoffset().total_seconds(), 0)
        self.assertIs(type(book.properties["Reviewed"]), bool)
        self.assertIs(type(book.properties["Target"]), float)

    def test_property_list_keeps_ids_types_and_day_numbers(self):
        book = sheetstream.read(SAMPLE)
        rows = [(p.name, p.id, p.named, p.type) for p in book.property_list]
        self.assertEqual(rows[:3], [("title", 6, False, "string"), ("author", 4, False, "string"),
                                    ("company", 61, False, "string")])
        self.assertEqual(rows[6:], [("Project code", 500, True, "string"), ("Reviewed", 501, True, "boolean"),
                                    ("Target", 502, True, "float"), ("Due", 503, True, "datetime")])
        created = book.property_list[3]
        self.assertEqual(created.day_number, 2460370.4166666665)
        self.assertTrue(all(p.complete for p in book.property_list))

    def test_sheets_cells_and_headers(self):
        book = sheetstream.read(SAMPLE)
        self.assertEqual([s.name for s in book.sheets], ["Sales", "Notes"])
        self.assertEqual({s.name: s.cells for s in book.sheets}, SAMPLE_CELLS)
        sales, notes = book.sheets
        self.assertEqual(sales.headers_footers,
                         ["[field]Sales [field]", "[field]Confidential[field]Page [field] of [field]"])
        self.assertEqual(sales.header, "[field]Sales [field]")
        self.assertEqual(sales.footer, "[field]Confidential[field]Page [field] of [field]")
        self.assertEqual((notes.header, notes.footer), (None, None))

    def test_without_sheet_text_reads_only_properties(self):
        book = sheetstream.read(SAMPLE, sheet_text=False)
        self.assertEqual(book.sheets, [])
        self.assertEqual(len(book.property_list), 10)
        self.assertNotIn("sheets", book.to_dict())


class ReadEdgeCases(unittest.TestCase):
    """The CLI's edge-case fixture: empty values, unconvertible numbers,
    unnamed and empty sheets, headers without text, lone ampersands."""

    def setUp(self):
        self.book = sheetstream.read(FIXTURES / "edge-cases.xml")

    def test_properties(self):
        rows = [(p.name, p.id, p.type, p.value) for p in self.book.property_list]
        self.assertEqual(rows, [
            ("title", 6, "string", ""),
            ("pages", 21, "integer", -12),
            ("Bytes", 500, "integer", 4096),
            ("Ratio", 501, "float", None),  # "not a number" sends no value
            ("Done", 502, "boolean", False),
            ('Quote"s', 503, "string", 'tab\tand "quotes" \\ too'),
        ])

    def test_sheets(self):
        sheets = [(s.name, s.cells, s.headers_footers) for s in self.book.sheets]
        self.assertEqual(sheets, [
            ("", ["", "a\tb\\c"], [""]),
            ("Empty", [], []),
            ("Last", ["1"], ["&[field] [field][field] x&"]),
        ])

    def test_a_lone_header_or_footer_is_neither(self):
        first = self.book.sheets[0]
        self.assertEqual((first.header, first.footer), (None, None))


class Sources(support.LeakCheck):
    """Every kind of source gives the same workbook as the path."""

    @classmethod
    def setUpClass(cls):
        cls.expected = sheetstream.read(SAMPLE).to_dict()
        cls.data = SAMPLE.read_bytes()

    def check(self, source, name):
        with self.nothing_left():
            book = sheetstream.read(source)
        got = book.to_dict()
        self.assertEqual(got["file"], name)
        got["file"] = self.expected["file"]
        self.assertEqual(got, self.expected)

    def test_paths(self):
        for source in (str(SAMPLE), SAMPLE, os.fsencode(SAMPLE)):
            with self.subTest(type(source).__name__):
                self.check(source, str(SAMPLE))

    def test_open_files(self):
        for buffering in (0, -1):
            with self.subTest(buffering=buffering), open(SAMPLE, "rb", buffering=buffering) as file:
                self.check(file, str(SAMPLE))
                self.assertFalse(file.closed, "a caller's file is the caller's to close")

    def test_bytes_io_without_a_name(self):
        self.check(io.BytesIO(self.data), "-")

    def test_file_object_is_read_from_its_position(self):
        stream = io.BytesIO(b"junk before the workbook" + self.data)
        stream.seek(len(b"junk before the workbook"))
        self.check(stream, "-")

    def test_pipe_is_spooled(self):
        read_fd, write_fd = os.pipe()
        # The sample fits in the pipe's buffer, so no writer thread is needed.
        self.assertLess(len(self.data), 65536)
        os.write(write_fd, self.data)
        os.close(write_fd)
        with open(read_fd, "rb", buffering=0) as pipe:
            self.assertFalse(pipe.seekable())
            with self.nothing_left():
                book = sheetstream.read(pipe)
        got = book.to_dict()
        got["file"] = self.expected["file"]
        self.assertEqual(got, self.expected)

    def test_object_with_only_read(self):
        class Reader:
            def __init__(self, data):
                self.stream = io.BytesIO(data)

            def read(self, size=-1):
                return self.stream.read(min(size, 100) if size > 0 else size)

        self.check(Reader(self.data), "-")

    def test_text_file_is_refused(self):
        with open(SAMPLE, encoding="utf-8") as text, self.nothing_left():
            with self.assertRaises(TypeError):
                sheetstream.read(text)


class ConcurrentReads(unittest.TestCase):
    def test_threads_get_their_own_documents(self):
        paths = [SAMPLE, FIXTURES / "edge-cases.xml"] * 8
        expected = {str(p): sheetstream.read(p).to_dict() for p in paths[:2]}
        results = {}

        def work(index, path):
            results[index] = sheetstream.read(path).to_dict()

        threads = [threading.Thread(target=work, args=(i, p)) for i, p in enumerate(paths)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for index, path in enumerate(paths):
            with self.subTest(index=index):
                self.assertEqual(results[index], expected[str(path)])

    def test_lines_made_at_once_in_threads(self):
        # read_jsonl lets the interpreter lock go while the filter runs, so
        # these conversions do overlap; each must still be its own.
        paths = [SAMPLE, FIXTURES / "edge-cases.xml", FIXTURES / "malformed.xml"] + support.corpus_files()[:3]
        paths = paths * 4
        expected = {str(p): sheetstream.read_jsonl(p) for p in paths}
        results = {}

        def work(index, path):
            results[index] = sheetstream.read_jsonl(path)

        threads = [threading.Thread(target=work, args=(i, p)) for i, p in enumerate(paths)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(support._host.live_documents(), 0)
        for index, path in enumerate(paths):
            with self.subTest(index=index, path=path.name):
                self.assertEqual(results[index], expected[str(path)])


class Corpus(support.LeakCheck):
    def test_every_corpus_file_reads_or_fails_cleanly(self):
        for path in support.corpus_files():
            with self.subTest(path.name), self.nothing_left():
                try:
                    book = sheetstream.read(path)
                except sheetstream.FilterError as failure:
                    self.assertEqual(failure.kind, "reader-failed")
                    self.assertEqual(failure.result, 9)
                    continue
                self.assertEqual(book.file, str(path))
                for prop in book.property_list:
                    self.assertIn(prop.type, ("string", "integer", "float", "boolean", "datetime"))
                    if prop.type == "datetime" and prop.value is not None:
                        self.assertEqual(prop.value.tzinfo, timezone.utc)

    def test_astral_text_is_one_character(self):
        path = support.CORPUS_DIR / "emoji-astral-plane.xml"
        if not path.exists():
            self.skipTest("no emoji-astral-plane.xml in the corpus")
        cells = [c for s in sheetstream.read(path).sheets for c in s.cells]
        self.assertIn("\U0001F363", cells)


if __name__ == "__main__":
    unittest.main()
