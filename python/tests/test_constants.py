"""The numbers the Python side uses are the C headers' own: the compiled
part's equal the headers (a stale build would not), none is copied into
the Python modules by hand, and the exit codes are the CLI's."""

from __future__ import annotations

import re
import unittest

import support
from support import sheetstream  # noqa: F401  (puts the package on the path)
import sheetstream as package
from sheetstream import _host, _library, _render

INCLUDE = support.SOURCE_DIR / "include" / "sheetstream"
EXIT_CODES_HEADER = support.SOURCE_DIR / "render" / "exit_codes.h"

_NUMBER = r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*"


def header_values(*paths) -> dict:
    """Name to value of every enumerator, #define and constexpr integer in
    the headers, and of the layout facts their static asserts pin down
    (``offsetof(ProcBlock, SoRtns)``, ``sizeof(PositionData)``)."""
    values = {}
    for path in paths:
        text = path.read_text(encoding="utf-8")
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        text = re.sub(r"//[^\n]*", "", text)
        for pattern in (rf"\b(\w+)\s*=\s*{_NUMBER}\s*[,}}\n]",
                        rf"#define\s+(\w+)\s+{_NUMBER}\s*$",
                        rf"\bconstexpr\s+\w+\s+(\w+)\s*=\s*{_NUMBER}\s*;"):
            for name, number in re.findall(pattern, text, flags=re.M):
                values.setdefault(name, int(number, 0))
        for expression, number in re.findall(rf"STATIC_ASSERT\(\s*((?:offsetof|sizeof)\([^)]*\))\s*==\s*{_NUMBER}",
                                             text):
            values.setdefault(re.sub(r"\s+", "", expression), int(number, 0))
    return values


C = header_values(*sorted(INCLUDE.glob("*.h")), INCLUDE / "host.hpp")

# (module, name, C name): the numbers the Python side takes from the
# compiled part. Built from the headers, they can only differ when the
# compiled part is stale, which is a fault too.
CASES = [
    (_library.native(), "RESULT_NO_BUFFER", "SsResultNoBuffer"),
]

# The failure kinds' exit codes, as the CLI's enum names them.
EXIT_CODE_NAMES = {
    "not-found": "NotFound",
    "unreadable": "Unreadable",
    "not-a-workbook": "NotWorkbook",
    "reader-failed": "ReaderFailed",
    "interrupted": "Interrupted",
    "no-memory": "NoMemory",
    "unsupported-encoding": "UnsupportedEncoding",
}


class HeaderConstants(unittest.TestCase):
    def test_the_parser_finds_each_form(self):
        # One of each form the headers use, so a parser that finds nothing
        # cannot pass the table below by skipping it.
        for name, value in (("SsVwSlotStreamClose", 14), ("SsPropertyTag", 0xA0010004),
                            ("HostInterfaceVersion", 30), ("offsetof(ProcBlock,SoRtns)", 656)):
            with self.subTest(name):
                self.assertEqual(C.get(name), value)

    def test_every_number_taken_matches(self):
        for module, python_name, c_name in CASES:
            with self.subTest(python_name, c=c_name):
                self.assertIn(c_name, C, "the header no longer names it")
                self.assertEqual(getattr(module, python_name), C[c_name])

    def test_the_sniffed_head_is_what_the_message_says(self):
        # The refusal's words name the size the head test reads.
        self.assertEqual(_library.native().SNIFF_BYTES, 64 * 1024)

    def test_no_number_of_the_headers_is_copied(self):
        # Slots, routine identifiers, tags and layout belong to the compiled
        # host core; a copy in Python would drift from the headers unseen.
        families = r"(ID|SLOT|INFO|BREAK|RESULT|VALUE|STAGE)_\w+|\w+_(TAG|FORMAT_ID|CODE|BYTES|OFFSET|VERSION)"
        for module in (package, _library, _host, _render):
            for name, value in vars(module).items():
                if re.fullmatch(families, name) and isinstance(value, int) and not isinstance(value, bool):
                    with self.subTest(f"{module.__name__}.{name}"):
                        self.fail("a number copied from the C headers; take it from the compiled part")

    def test_exit_codes_are_the_clis(self):
        cli = header_values(EXIT_CODES_HEADER)
        self.assertEqual(set(_host.EXIT_CODES), set(EXIT_CODE_NAMES))
        for kind, c_name in EXIT_CODE_NAMES.items():
            with self.subTest(kind):
                self.assertEqual(_host.EXIT_CODES[kind], cli[c_name])


if __name__ == "__main__":
    unittest.main()
