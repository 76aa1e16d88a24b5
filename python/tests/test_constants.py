"""Every number the binding spells out equals the one the C headers name:
a slot, identifier or layout copied wrong would make the binding call the
wrong routine or misread the block, and nothing else would say so."""

from __future__ import annotations

import re
import unittest

import support
from support import sheetstream  # noqa: F401  (puts the package on the path)
from sheetstream import _host, _library, _render

INCLUDE = support.SOURCE_DIR / "include" / "sheetstream"
EXIT_CODES_HEADER = support.SOURCE_DIR / "cli" / "exit_codes.h"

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

# (Python module, Python name, C name).
CASES = [
    (_library, "HOST_INTERFACE_VERSION", "HostInterfaceVersion"),
    (_library, "POSITION_DATA_BYTES", "SsPositionDataBytes"),
    (_library, "POSITION_DATA_BYTES", "sizeof(PositionData)"),
    (_library, "SO_RTNS_OFFSET", "offsetof(ProcBlock,SoRtns)"),
    (_library, "VW_ROUTINE_SLOTS", "SsVwRoutineSlots"),
    (_library, "SLOT_STREAM_OPEN", "SsVwSlotStreamOpen"),
    (_library, "SLOT_STREAM_SECTION", "SsVwSlotStreamSection"),
    (_library, "SLOT_STREAM_READ", "SsVwSlotStreamRead"),
    (_library, "SLOT_GET_INFO", "SsVwSlotGetInfo"),
    (_library, "SLOT_GET_DATA", "SsVwSlotGetData"),
    (_library, "SLOT_SET_DATA", "SsVwSlotSetData"),
    (_library, "SLOT_LOCAL_UP", "SsVwSlotLocalUp"),
    (_library, "SLOT_ALLOC_PROC", "SsVwSlotAllocProc"),
    (_library, "SLOT_FREE_PROC", "SsVwSlotFreeProc"),
    (_library, "SLOT_SET_USER", "SsVwSlotSetUser"),
    (_library, "SLOT_SET_SO_RTN", "SsVwSlotSetSoRtn"),
    (_library, "SLOT_STREAM_CLOSE", "SsVwSlotStreamClose"),
    (_library, "INFO_POSITION_DATA_SIZE", "SsInfoPositionDataSize"),
    (_library, "INFO_SO_RTNS_OFFSET", "SsInfoSoRtnsOffset"),
    (_library, "INFO_BUILD_DATE", "SsInfoBuildDate"),
    (_library, "INFO_BUILD_TIME", "SsInfoBuildTime"),
    (_host, "ID_EMIT_CHAR", "SsIdEmitChar"),
    (_host, "ID_EMIT_FORMAT_CODE", "SsIdEmitFormatCode"),
    (_host, "ID_EMIT_BREAK", "SsIdEmitBreak"),
    (_host, "ID_DECLARE_SECTION", "SsIdDeclareSection"),
    (_host, "ID_REPORT_ERROR", "SsIdReportError"),
    (_host, "ID_OPEN_TAG", "SsIdOpenTag"),
    (_host, "ID_CLOSE_TAG", "SsIdCloseTag"),
    (_host, "ID_APPLY_FORMAT", "SsIdApplyFormat"),
    (_host, "ID_EMIT_VALUE", "SsIdEmitValue"),
    (_host, "ID_SET_CHAR_SET", "SsIdSetCharSet"),
    (_host, "ID_EMIT_SPECIAL_CODE", "SsIdEmitSpecialCode"),
    (_host, "ID_DATE_SETUP", "SsIdDateSetup"),
    (_host, "ID_EMIT_TEXT", "SsIdEmitText"),
    (_host, "BREAK_TEXT", "SsBreakText"),
    (_host, "BREAK_DOCUMENT", "SsBreakDocument"),
    (_host, "BREAK_CELL", "SsBreakCell"),
    (_host, "PROPERTY_TAG", "SsPropertyTag"),
    (_host, "PROPERTY_NAME_TAG", "SsPropertyNameTag"),
    (_host, "FORMAT_TAG", "SsFormatTag"),
    (_host, "INTEGER_FORMAT_ID", "SsIntegerFormatId"),
    (_host, "DATETIME_FORMAT_ID", "SsDateTimeFormatId"),
    (_host, "FLOAT_FORMAT_ID", "SsFloatFormatId"),
    (_host, "VALUE_INT32", "SsValueInt32"),
    (_host, "VALUE_DOUBLE", "SsValueDouble"),
    (_host, "BOOLEAN_TRUE_CODE", "SsBooleanTrueCode"),
    (_host, "BOOLEAN_FALSE_CODE", "SsBooleanFalseCode"),
    (_host, "RESULT_OK", "SsResultOk"),
    (_host, "RESULT_NO_BUFFER", "SsResultNoBuffer"),
    (_render, "HEADER_FIELD_CODE", "SsHeaderFieldCode"),
]

# The failure kinds' exit codes, as the CLI's enum names them.
EXIT_CODE_NAMES = {
    "not-found": "NotFound",
    "unreadable": "Unreadable",
    "not-a-workbook": "NotWorkbook",
    "reader-failed": "ReaderFailed",
    "interrupted": "Interrupted",
    "no-memory": "NoMemory",
}


class HeaderConstants(unittest.TestCase):
    def test_the_parser_finds_each_form(self):
        # One of each form the headers use, so a parser that finds nothing
        # cannot pass the table below by skipping it.
        for name, value in (("SsVwSlotStreamClose", 14), ("SsPropertyTag", 0xA0010004),
                            ("HostInterfaceVersion", 30), ("offsetof(ProcBlock,SoRtns)", 656)):
            with self.subTest(name):
                self.assertEqual(C.get(name), value)

    def test_every_copied_number_matches(self):
        for module, python_name, c_name in CASES:
            with self.subTest(python_name, c=c_name):
                self.assertIn(c_name, C, "the header no longer names it")
                self.assertEqual(getattr(module, python_name), C[c_name])

    def test_every_number_the_binding_spells_is_checked(self):
        # A constant added later without a row here would go unchecked.
        checked = {(module.__name__, name) for module, name, _ in CASES}
        for module in (_library, _host):
            for name, value in vars(module).items():
                if re.fullmatch(r"(ID|SLOT|INFO|BREAK|RESULT|VALUE)_\w+|\w+_(TAG|FORMAT_ID|CODE)", name) \
                        and isinstance(value, int):
                    with self.subTest(f"{module.__name__}.{name}"):
                        self.assertIn((module.__name__, name), checked)

    def test_every_numbered_property_has_its_name(self):
        numbered = {value for name, value in C.items() if re.fullmatch(r"SsProp[A-Z]\w*", name)
                    and name != "SsPropNamed"}
        self.assertEqual(set(_render.NUMBERED_PROPERTY_NAMES), numbered)

    def test_exit_codes_are_the_clis(self):
        cli = header_values(EXIT_CODES_HEADER)
        self.assertEqual(set(_host.EXIT_CODES), set(EXIT_CODE_NAMES))
        for kind, c_name in EXIT_CODE_NAMES.items():
            with self.subTest(kind):
                self.assertEqual(_host.EXIT_CODES[kind], cli[c_name])


if __name__ == "__main__":
    unittest.main()
