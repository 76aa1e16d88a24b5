"""Rendering what the filter sent exactly as the ``sheetstream`` CLI does:
date-times from day numbers and the CLI's JSON byte for byte, so that
records made here and lines printed by ``sheetstream --jsonl`` can be mixed
and compared. Text from UTF-16 is the compiled host core's.
"""

from __future__ import annotations

import json
import math
from datetime import datetime, timedelta, timezone
from decimal import Decimal
from typing import Any, Optional

from . import _library

# The filter's day number of 1970-01-01T00:00:00Z: the proleptic Gregorian
# ordinal plus 1721424.
UNIX_EPOCH_DAY_NUMBER = 2440587.0
MILLISECONDS_PER_DAY = 86_400_000
# Beyond a million years either way no calendar date is written.
LIMIT_DAYS = 366.0 * 1_000_000

_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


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


def _round_half_away(value: float) -> int:
    """llround for a value that is not negative."""
    whole = math.floor(value)
    return whole + 1 if value - whole >= 0.5 else whole


def _split_day_number(day_number: float) -> Optional[tuple[int, int]]:
    """Whole days since 1970-01-01 and milliseconds into the day, or None
    when the value names no date."""
    if not math.isfinite(day_number):
        return None
    since_epoch = day_number - UNIX_EPOCH_DAY_NUMBER
    if abs(since_epoch) > LIMIT_DAYS:
        return None
    # Whole days first, so the fraction keeps all the precision the double
    # has; the filter's values are whole seconds, which this recovers exactly.
    whole_days = math.floor(since_epoch)
    ms = _round_half_away((since_epoch - whole_days) * MILLISECONDS_PER_DAY)
    days = int(whole_days)
    if ms >= MILLISECONDS_PER_DAY:
        days += 1
        ms -= MILLISECONDS_PER_DAY
    return days, ms


def _civil_from_days(days: int) -> tuple[int, int, int]:
    """Days since 1970-01-01 to a proleptic Gregorian (year, month, day)."""
    days += 719468
    era = days // 146097
    day_of_era = days - era * 146097
    year_of_era = (day_of_era - day_of_era // 1460 + day_of_era // 36524 - day_of_era // 146096) // 365
    day_of_year = day_of_era - (365 * year_of_era + year_of_era // 4 - year_of_era // 100)
    shifted_month = (5 * day_of_year + 2) // 153
    day = day_of_year - (153 * shifted_month + 2) // 5 + 1
    month = shifted_month + 3 if shifted_month < 10 else shifted_month - 9
    year = year_of_era + era * 400 + (1 if month <= 2 else 0)
    return year, month, day


def iso_from_day_number(day_number: float) -> Optional[str]:
    """ISO 8601 UTC text for a day number, to the second, or to the
    millisecond when the value is not a whole second; None when it names
    no date. Years outside 0000 to 9999 get a sign."""
    split = _split_day_number(day_number)
    if split is None:
        return None
    days, ms = split
    year, month, day = _civil_from_days(days)
    seconds = ms // 1000
    text = f"{year:04d}" if 0 <= year <= 9999 else f"{'-' if year < 0 else '+'}{abs(year):04d}"
    text += f"-{month:02d}-{day:02d}T{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
    if ms % 1000:
        text += f".{ms % 1000:03d}"
    return text + "Z"


def datetime_from_day_number(day_number: float) -> Optional[datetime]:
    """The same instant as a timezone-aware UTC datetime, at the same
    millisecond as the ISO text; None outside the years 1 to 9999."""
    split = _split_day_number(day_number)
    if split is None:
        return None
    days, ms = split
    try:
        return _EPOCH + timedelta(days=days, milliseconds=ms)
    except OverflowError:
        return None


def format_double(value: float) -> str:
    """The shortest text that reads back as `value`, in fixed or scientific
    notation, whichever is shorter (fixed on a tie): what C++'s
    std::to_chars writes, so 2.0 is "2" and 100000.0 is "1e+05"."""
    if not math.isfinite(value):
        return "null"
    if value == 0:
        return "-0" if math.copysign(1.0, value) < 0 else "0"
    sign = "-" if value < 0 else ""
    # repr gives the shortest digits that read back as the value.
    _, digit_tuple, exponent = Decimal(repr(abs(value))).as_tuple()
    digits = "".join(map(str, digit_tuple)).lstrip("0")
    stripped = digits.rstrip("0")
    exponent += len(digits) - len(stripped)
    digits = stripped
    point = len(digits) + exponent  # where the decimal point goes among the digits
    scientific_exponent = point - 1
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific += f"e{'-' if scientific_exponent < 0 else '+'}{abs(scientific_exponent):02d}"
    if point <= 0:
        fixed = "0." + "0" * (-point) + digits
    elif point >= len(digits):
        # Every text of this length reads back as the value; the exact
        # integer is the one nearest to it.
        fixed = str(int(abs(value)))
    else:
        fixed = digits[:point] + "." + digits[point:]
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


def json_string(text: str) -> str:
    """A JSON string as the CLI writes it: UTF-8 kept, quotes, backslash and
    control characters escaped, and U+2028 and U+2029 too, which some
    JavaScript readers take for line ends."""
    encoded = json.dumps(text, ensure_ascii=False)
    if "\u2028" in encoded or "\u2029" in encoded:
        encoded = encoded.replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
    return encoded


def _write(value: Any, out: list, pretty: bool, depth: int) -> None:
    if value is None:
        out.append("null")
    elif value is True:
        out.append("true")
    elif value is False:
        out.append("false")
    elif isinstance(value, int):
        out.append(str(value))
    elif isinstance(value, float):
        out.append(format_double(value))
    elif isinstance(value, str):
        out.append(json_string(value))
    elif isinstance(value, dict):
        _write_container("{", "}", list(value.items()), True, out, pretty, depth)
    elif isinstance(value, (list, tuple)):
        _write_container("[", "]", list(value), False, out, pretty, depth)
    else:
        raise TypeError(f"cannot write {type(value).__name__} as JSON")


def _write_container(open_: str, close: str, items: list, keyed: bool, out: list, pretty: bool,
                     depth: int) -> None:
    out.append(open_)
    for index, item in enumerate(items):
        if index:
            out.append(",")
        if pretty:
            out.append("\n" + "  " * (depth + 1))
        if keyed:
            key, item = item
            out.append(json_string(key))
            out.append(": " if pretty else ":")
        _write(item, out, pretty, depth + 1)
    if items and pretty:
        out.append("\n" + "  " * depth)
    out.append(close)


def dumps(record: Any, pretty: bool = False) -> str:
    """JSON text for a record the way ``sheetstream --jsonl`` (or, with
    `pretty`, ``--json``) prints it, without the final newline."""
    out: list = []
    _write(record, out, pretty, 0)
    return "".join(out)
