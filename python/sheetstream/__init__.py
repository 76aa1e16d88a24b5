"""Text and document properties of SpreadsheetML 2003 workbooks.

The sheetstream filter (``libsheetstream.so.0``) hosted by the same host core
as the ``sheetstream`` command, compiled for Python (``_native``): cells
come out as str objects at the filter's pace.

    >>> import sheetstream
    >>> book = sheetstream.read("examples/sample.xml")
    >>> book.properties["title"]
    'Quarterly sales'
    >>> [sheet.name for sheet in book.sheets]
    ['Sales', 'Notes']
    >>> for text in sheetstream.iter_cells("examples/sample.xml"):
    ...     pass

What comes out is what the ``sheetstream`` command prints with ``--json``:
``Workbook.to_dict()`` is that object and ``read_record`` plus ``dumps`` give
its ``--jsonl`` line, byte for byte, failures included; ``read_jsonl`` gives
that line straight from the CLI's own renderer, with no objects between.

The filter is found where ``SHEETSTREAM_LIBRARY`` says, beside this
package, in the build tree (``build/lib/libsheetstream.so.0``), or where
the installation put it; the compiled part beside this package or beside
the filter.
"""

from __future__ import annotations

import os
import threading
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Optional, Union

from . import _host, _library
from ._host import FilterError
from ._library import LibraryError
from ._render import datetime_from_day_number, dumps, iso_from_day_number

__all__ = [
    "read", "iter_cells", "read_record", "read_jsonl", "dumps", "load_library",
    "Workbook", "Sheet", "Property", "CellIterator", "FilterError", "LibraryError",
]
__version__ = "0.2.0"

Source = Union[str, bytes, "os.PathLike[str]", BinaryIO]

# Cells handed back per read by iter_cells: few enough to hold little,
# enough that resuming (which re-reads the file head) costs little.
DEFAULT_CELLS_PER_READ = 1024


@dataclass(frozen=True)
class Property:
    """One document or custom property, in the order the filter sent it.

    Attributes:
        name: numbered properties: the readable name ("title", "created");
            named and custom ones: the decoded name ("Project code").
        id: the tag id: the numbered property identifier, or 500, 501, ...
            for the document's named properties in order.
        named: whether the name came from the document.
        type: "string", "integer", "float", "boolean" or "datetime".
        value: str, int, float, bool, or a timezone-aware datetime in UTC;
            None when the filter sent no value (a float that did not convert,
            a value that could not be read) or for a date-time outside the
            years 1 to 9999.
        day_number: date-times only: the value exactly as the filter sent it.
        complete: False when the filter never closed the property because
            its value could not be read.
    """

    name: str
    id: int
    named: bool
    type: str
    value: Any
    day_number: Optional[float] = None
    complete: bool = True

    def to_dict(self) -> dict:
        """The property as the CLI's JSON has it."""
        out: dict = {"name": self.name, "id": self.id, "named": self.named, "type": self.type}
        if self.type == "datetime" and self.day_number is not None:
            out["value"] = iso_from_day_number(self.day_number)
            out["day_number"] = self.day_number
        else:
            out["value"] = self.value
        if not self.complete:
            out["incomplete"] = True
        return out


@dataclass
class Sheet:
    """One sheet's text.

    Attributes:
        name: the sheet's name; None for cells that came before any sheet name.
        cells: the text of every cell in document order (also of cell
            comments: every ``Data`` element is a cell), as the workbook
            stores it: numbers and dates are their written characters.
        headers_footers: the sheet's header and footer texts in document
            order, each field code (``&P``, ``&D``...) as ``[field]``.
    """

    name: Optional[str]
    cells: list = field(default_factory=list)
    headers_footers: list = field(default_factory=list)

    @property
    def header(self) -> Optional[str]:
        """The page header, when the sheet has both a header and a footer.

        The filter sends headers and footers alike, so which one a sheet
        with only one of them has cannot be told: then this is None and the
        text is in ``headers_footers``. A workbook writes the header before
        the footer, so of two, the first is the header.
        """
        return self.headers_footers[0] if len(self.headers_footers) == 2 else None

    @property
    def footer(self) -> Optional[str]:
        """The page footer, when the sheet has both; see ``header``."""
        return self.headers_footers[1] if len(self.headers_footers) == 2 else None

    def to_dict(self) -> dict:
        return {"name": self.name, "cells": list(self.cells), "headers_footers": list(self.headers_footers)}


@dataclass
class Workbook:
    """A workbook's properties and sheet text.

    Attributes:
        file: the document as named to ``read`` ("-" for a file object
            without a name).
        properties: name to value; of properties that share a name, the
            first. Datetimes are timezone-aware in UTC.
        property_list: every property, with its id, type and day number.
        sheets: every sheet in document order; empty when read with
            ``sheet_text=False``.
        sheet_text: whether the sheet text was read.
    """

    file: str
    properties: dict = field(default_factory=dict)
    property_list: list = field(default_factory=list)
    sheets: list = field(default_factory=list)
    sheet_text: bool = True

    def to_dict(self) -> dict:
        """The document object of ``sheetstream --json`` (``-p`` when read
        without sheet text)."""
        out: dict = {"file": self.file, "properties": [p.to_dict() for p in self.property_list]}
        if self.sheet_text:
            out["sheets"] = [sheet.to_dict() for sheet in self.sheets]
        return out

    def to_json(self, pretty: bool = False) -> str:
        """``to_dict()`` as the CLI's ``--jsonl`` line (``--json`` with
        `pretty`), without the final newline."""
        return dumps(self.to_dict(), pretty)


def _property(item: tuple) -> Property:
    name, tag_id, named, type_, has_value, value, complete = item
    day_number = None
    if not has_value:
        # An empty string sends no text at all; only a closed string
        # property is known to be empty rather than lost.
        value = "" if type_ == "string" and complete else None
    elif type_ == "datetime":
        day_number = value
        value = datetime_from_day_number(value)
    return Property(name, tag_id, named, type_, value, day_number, complete)


def _name(source: Any) -> str:
    if isinstance(source, (str, bytes, os.PathLike)):
        return os.fsdecode(os.fspath(source))
    return _host._stream_name(source)


def load_library(path: Optional[Union[str, "os.PathLike[str]"]] = None) -> _library.Library:
    """The filter library this process uses, loaded on first use; with
    `path`, that library from now on. Raises LibraryError."""
    return _library.load(path)


def _read(source: Source, sheet_text: bool, force: bool, force_hint: str) -> Workbook:
    library = _library.load()
    native = _library.native()
    name = _name(source)
    try:
        opened = _host.prepare(source, force, force_hint)
    except _host._Failure as failure:
        raise FilterError(name, failure.kind, failure.message, None, Workbook(name, sheet_text=sheet_text)) from None
    try:
        (stage, code, _, report), properties, sheets = native.read(library.native, opened, sheet_text)
    finally:
        opened.close()
    workbook = Workbook(opened.name, sheet_text=sheet_text)
    for item in properties:
        prop = _property(item)
        workbook.property_list.append(prop)
        workbook.properties.setdefault(prop.name, prop.value)
    workbook.sheets = [Sheet(name, cells, headers_footers) for name, cells, headers_footers in sheets]
    failure = _host.failure(stage, code, opened, report)
    if failure is not None:
        kind, message, result, where = failure
        raise FilterError(opened.name, kind, message, result, workbook, where)
    return workbook


def read(source: Source, *, sheet_text: bool = True, force: bool = False) -> Workbook:
    """Reads a whole workbook: its properties and, unless `sheet_text` is
    False, every sheet's name, cells and headers and footers.

    `source` is a path (str, bytes or os.PathLike) or a binary file object;
    a file object is read from its current position, and one that cannot
    seek is first copied to a temporary file. A file whose first 64 KiB do
    not name the workbook namespace is refused unless `force` is true.

    Raises FilterError when the document cannot be read to its end (its
    ``workbook`` holds what was read before), OSError when the path cannot
    be opened, LibraryError when the filter cannot be loaded.
    """
    return _read(source, sheet_text, force, "force=True")


def read_record(source: Source, *, sheet_text: bool = True, force: bool = False) -> dict:
    """The document as ``sheetstream --json`` gives it, failures included:
    a document that fails gives what was read before and an ``error``
    object (kind, exit_code, message as the CLI words them). Never raises
    for the document itself; LibraryError and KeyboardInterrupt still rise.
    Write it with ``dumps`` for the CLI's exact JSON line."""
    name = _name(source)
    try:
        return _read(source, sheet_text, force, "--force").to_dict()
    except FilterError as failure:
        record = failure.workbook.to_dict()
        error = failure.record()
    except OSError as failure:
        kind, message = _host.open_error(failure)
        record = Workbook(name, sheet_text=sheet_text).to_dict()
        error = {"kind": kind, "exit_code": _host.EXIT_CODES[kind], "message": message}
    record["error"] = error
    return record


def read_jsonl(source: Source, *, sheet_text: bool = True, force: bool = False) -> tuple:
    """The document's ``sheetstream --jsonl`` line (``-p --jsonl`` without
    `sheet_text`) as UTF-8 bytes with its newline, and the exit code the CLI
    gives the document (0 when it was read to its end).

    The same bytes as ``dumps(read_record(...)) + "\\n"``, written by the
    CLI's renderer as the filter reads, so no Python object is made per
    cell: the fast way to convert many files. Never raises for the
    document itself; LibraryError and KeyboardInterrupt still rise.
    """
    library = _library.load()
    native = _library.native()
    name = _name(source)
    try:
        opened = _host.prepare(source, force, "--force")
    except _host._Failure as failure:
        code = _host.EXIT_CODES[failure.kind]
        return native.jsonl_error(os.fsencode(name), sheet_text, code, failure.message), code
    except OSError as failure:
        kind, message = _host.open_error(failure)
        code = _host.EXIT_CODES[kind]
        return native.jsonl_error(os.fsencode(name), sheet_text, code, message), code

    def ended(stage: int, code: int, report: Optional[dict]) -> Optional[tuple]:
        failure = _host.failure(stage, code, opened, report)
        if failure is None:
            return None
        kind, message, _, where = failure
        return _host.EXIT_CODES[kind], message, where

    try:
        return native.jsonl(library.native, os.fsencode(opened.name), opened, sheet_text, ended)
    finally:
        opened.close()


class CellIterator:
    """The cells of one workbook, read a chunk at a time.

    An iterator and a context manager: leaving the ``with`` block, calling
    ``close()``, or dropping the iterator (an early ``break``) closes the
    stream and frees the filter's block, also on KeyboardInterrupt.

    The iteration itself is the compiled reader's: ``iter_cells`` gives an
    instance of a class made from this one and the compiled cell reader.
    """

    file: str

    def __init__(self, source: Source, cells_per_read: int, force: bool, with_sheet: bool) -> None:
        if cells_per_read < 1:
            raise ValueError("cells_per_read must be at least 1")
        library = _library.load()
        self.file = _name(source)
        try:
            self._source: Optional[_host.Source] = _host.prepare(source, force)
        except _host._Failure as failure:
            raise FilterError(self.file, failure.kind, failure.message) from None
        opened = self._source
        file = self.file

        def failed(stage: int, code: int, reads: int, report: Optional[dict]) -> FilterError:
            kind, message, result, where = _host.failure(stage, code, opened, report)
            return FilterError(file, kind, message, result, None, where)

        try:
            _library.native().CellReader.__init__(self, library.native, opened, min(cells_per_read, 0xFFFFFFFF),
                                                  with_sheet, failed)
        except BaseException:
            opened.close()
            raise

    def close(self) -> None:
        """Ends the reading; the stream is closed and the block freed."""
        try:
            self._close()
        finally:
            source = getattr(self, "_source", None)
            if source is not None:
                source.close()
                self._source = None

    def __enter__(self) -> "CellIterator":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()


_cell_iterator_lock = threading.Lock()
_cell_iterator_type: Optional[type] = None


def _cell_iterator() -> type:
    """CellIterator with the compiled reader's iteration, made once the
    compiled part is loaded."""
    global _cell_iterator_type
    with _cell_iterator_lock:
        if _cell_iterator_type is None:
            _cell_iterator_type = type("CellIterator", (CellIterator, _library.native().CellReader),
                                       {"__module__": __name__, "__doc__": CellIterator.__doc__})
        return _cell_iterator_type


def iter_cells(source: Source, *, cells_per_read: int = DEFAULT_CELLS_PER_READ, force: bool = False,
               with_sheet: bool = False) -> CellIterator:
    """Streams the cell texts of a workbook without holding the document.

    Each read of the filter ends after `cells_per_read` cells, which are
    then handed out; the next read resumes from the stored position. With
    `with_sheet`, each item is ``(sheet_name, text)``. Takes the same
    sources as ``read``; opening errors rise at once, and a FilterError
    after the cells read before the failure.
    """
    return _cell_iterator()(source, cells_per_read, force, with_sheet)
