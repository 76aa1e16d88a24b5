"""The CLI's renderings, one function at a time: numbers, date-times from
day numbers, UTF-16 text with lone surrogates, header and footer codes,
and JSON strings."""

from __future__ import annotations

import math
import struct
import unittest
from datetime import datetime, timezone

import support  # noqa: F401  (puts the package on the path)
from sheetstream import _render


def units(*codes: int) -> bytes:
    return struct.pack(f"={len(codes)}H", *codes)


class FormatDouble(unittest.TestCase):
    # What std::to_chars writes: the shortest text, fixed on a tie.
    CASES = [
        (2.0, "2"),
        (-3.14, "-3.14"),
        (1250000.5, "1250000.5"),
        (0.1, "0.1"),
        (0.001, "0.001"),  # as long as 1e-03: fixed wins the tie
        (0.0001, "1e-04"),
        (1e-05, "1e-05"),
        (100000.0, "1e+05"),
        (10000.0, "10000"),
        (123456.0, "123456"),
        (1e16, "1e+16"),
        (1.5e300, "1.5e+300"),
        (5e-324, "5e-324"),
        (2.26797932753915e+17, "226797932753915008"),  # the exact integer, not ...000
        (2460370.4166666665, "2460370.4166666665"),
        (0.0, "0"),
        (-0.0, "-0"),
        (math.nan, "null"),
        (math.inf, "null"),
    ]

    def test_cases(self):
        for value, text in self.CASES:
            with self.subTest(value=value):
                self.assertEqual(_render.format_double(value), text)
                if text != "null":
                    self.assertEqual(float(text), value)


class DayNumbers(unittest.TestCase):
    CASES = [
        (2440587.0, "1970-01-01T00:00:00Z"),
        (2451544.0, "2000-01-01T00:00:00Z"),
        (2456458.5625, "2013-06-15T13:30:00Z"),
        (2440587.5 + 0.5 / 86400, "1970-01-01T12:00:00.500Z"),
        (2440587.0 - 1 / 86400, "1969-12-31T23:59:59Z"),
        (1721424.0 + 1, "0001-01-01T00:00:00Z"),
        (1721424.0, "0000-12-31T00:00:00Z"),
        (1721424.0 - 366, "-0001-12-31T00:00:00Z"),
        (5373484.0, "+10000-01-01T00:00:00Z"),
        (math.nan, None),
        (2440587.0 + 366.0 * 1_000_000 + 1, None),
    ]

    def test_iso_text(self):
        for day_number, text in self.CASES:
            with self.subTest(day_number=day_number):
                self.assertEqual(_render.iso_from_day_number(day_number), text)

    def test_datetimes_are_the_same_instant_in_utc(self):
        for day_number, text in self.CASES:
            with self.subTest(day_number=day_number):
                value = _render.datetime_from_day_number(day_number)
                if text is None or not text[0].isdigit() or text.startswith("0000"):
                    self.assertIsNone(value)
                    continue
                self.assertEqual(value.tzinfo, timezone.utc)
                self.assertEqual(value.isoformat(timespec="milliseconds").replace("+00:00", "Z"),
                                 text if "." in text else text.replace("Z", ".000Z"))

    def test_whole_seconds_round_trip(self):
        start = datetime(2024, 6, 30, 15, 0, tzinfo=timezone.utc)
        for seconds in range(0, 86400, 997):
            day_number = 2460491.0 + seconds / 86400
            with self.subTest(seconds=seconds):
                value = _render.datetime_from_day_number(day_number)
                self.assertEqual((value - start).total_seconds() + 15 * 3600, seconds)


class Text(unittest.TestCase):
    CASES = [
        ("ascii", units(0x41, 0x42), "AB"),
        ("pair", units(0xD83C, 0xDF63), "\U0001F363"),
        ("lone high before a letter", units(0xD800, 0x41), "\uFFFDA"),
        ("lone low", units(0xDC00), "\uFFFD"),
        ("high at the end", units(0x41, 0xD800), "A\uFFFD"),
        ("two highs then a low", units(0xD800, 0xD800, 0xDC00), "\uFFFD\U00010000"),
        ("empty", b"", ""),
    ]

    def test_decoding(self):
        for name, data, text in self.CASES:
            with self.subTest(name):
                self.assertEqual(_render.decode_units(data), text)

    def test_header_footer_codes(self):
        cases = [
            ("codes", units(14, 0x50, 0x61, 14), "[field]Pa[field]"),
            ("no code", units(0x26, 0x42), "&B"),
            # A unit whose high byte is 14 is no code.
            ("byte 14 inside a unit", units(0x0E41, 0x4100), "\u0E41\u4100"),
            ("pair split by a code", units(0xD83C, 14, 0xDF63), "\uFFFD[field]\uFFFD"),
        ]
        for name, data, text in cases:
            with self.subTest(name):
                self.assertEqual(_render.header_footer_text(data), text)

    def test_json_strings(self):
        cases = [
            ('"\\', '"\\"\\\\"'),
            ("\b\f\n\r\t", '"\\b\\f\\n\\r\\t"'),
            ("\x01\x1f\x7f", '"\\u0001\\u001f\x7f"'),
            ("\u2028\u2029", '"\\u2028\\u2029"'),
            ("Zürich 日本 🍣", '"Zürich 日本 🍣"'),
        ]
        for text, encoded in cases:
            with self.subTest(text=text):
                self.assertEqual(_render.json_string(text), encoded)

    def test_pretty_and_compact_layout(self):
        record = {"a": [], "b": [1, {"c": None}], "d": {}}
        self.assertEqual(_render.dumps(record), '{"a":[],"b":[1,{"c":null}],"d":{}}')
        self.assertEqual(_render.dumps(record, pretty=True),
                         '{\n  "a": [],\n  "b": [\n    1,\n    {\n      "c": null\n    }\n  ],\n  "d": {}\n}')

    def test_values_past_the_record_types(self):
        cases = [
            # A file name decoded with surrogateescape keeps its lone
            # surrogates, so encoding the line the same way gives its bytes.
            ("escaped byte", {"file": "caf\udce9.xml"}, '{"file":"caf\udce9.xml"}'),
            ("lone high surrogate", ["\ud800"], '["\ud800"]'),
            ("wider than 64 bits", [2**70, -2**64], "[1180591620717411303424,-18446744073709551616]"),
            ("64-bit edges", [2**63 - 1, -2**63], "[9223372036854775807,-9223372036854775808]"),
            ("tuple and bools", (True, False, None, 0), "[true,false,null,0]"),
        ]
        for name, record, text in cases:
            with self.subTest(name):
                self.assertEqual(_render.dumps(record), text)
        self.assertEqual(_render.dumps({"file": "caf\udce9.xml"}).encode("utf-8", "surrogateescape"),
                         b'{"file":"caf\xe9.xml"}')

    def test_refuses_what_json_cannot_hold(self):
        for name, record, message in (("set", {1}, "cannot write set as JSON"),
                                      ("int key", {1: 2}, "cannot write a int key as JSON")):
            with self.subTest(name), self.assertRaisesRegex(TypeError, message):
                _render.dumps(record)


if __name__ == "__main__":
    unittest.main()
