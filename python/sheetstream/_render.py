"""Rendering what the filter sent exactly as the ``sheetstream`` CLI does,
by the CLI's own code compiled into the binding: text from UTF-16, header
and footer field codes, date-times from day numbers and the JSON writer,
so that records made here and lines printed by ``sheetstream --jsonl`` are
the same bytes.
"""

from __future__ import annotations

from datetime import datetime, timezone
from typing import Any, Optional

from . import _library


def decode_units(data: bytes) -> str:
    """UTF-16 units in the machine's byte order as text: pairs combined,
    every lone surrogate U+FFFD, as the compiled reader makes its cells."""
    return _library.native().decode_units(data)


def header_footer_text(data: bytes) -> str:
    """Header or footer units as text, each field code as ``[field]``.

    Text between two codes is decoded on its own, as the CLI does, so a
    surrogate pair split by a code gives two replacement characters.
    """
    return _library.native().header_footer_text(data)


def iso_from_day_number(day_number: float) -> Optional[str]:
    """ISO 8601 UTC text for a day number, to the second, or to the
    millisecond when the value is not a whole second; None when it names
    no date. Years outside 0000 to 9999 get a sign."""
    return _library.native().iso_from_day_number(day_number)


def datetime_from_day_number(day_number: float) -> Optional[datetime]:
    """The same instant as a timezone-aware UTC datetime, at the same
    millisecond as the ISO text; None outside the years 1 to 9999."""
    text = iso_from_day_number(day_number)
    if text is None or not text[0].isdigit():
        return None
    try:
        return datetime.fromisoformat(text[:-1]).replace(tzinfo=timezone.utc)
    except ValueError:  # the year 0
        return None


def format_double(value: float) -> str:
    """The shortest text that reads back as `value`, in fixed or scientific
    notation, whichever is shorter (fixed on a tie): what C++'s
    std::to_chars writes, so 2.0 is "2" and 100000.0 is "1e+05"."""
    return _library.native().dumps(float(value))


def json_string(text: str) -> str:
    """A JSON string as the CLI writes it: UTF-8 kept, quotes, backslash and
    control characters escaped, and U+2028 and U+2029 too, which some
    JavaScript readers take for line ends."""
    return _library.native().dumps(str(text))


def dumps(record: Any, pretty: bool = False) -> str:
    """JSON text for a record the way ``sheetstream --jsonl`` (or, with
    `pretty`, ``--json``) prints it, without the final newline: the CLI's
    own JSON writer, compiled into the binding. Takes None, bool, int,
    float, str, dicts with str keys, lists and tuples; raises TypeError
    for anything else."""
    return _library.native().dumps(record, bool(pretty))
