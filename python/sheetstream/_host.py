"""The host side that is Python's own: the document source the compiled
reader reads through (a path or any binary file object), the test whether
a file is a workbook, and FilterError. Installing the routines, the read
protocol, turning the filter's calls into cells and properties, and what
each outcome is called, its exit code and its message (the host core's
one table, which the CLI uses too) are compiled into ``_native``.
"""

from __future__ import annotations

import errno as errno_codes
import io
import os
import tempfile
import time
from dataclasses import dataclass
from typing import Any, BinaryIO, Optional, Union

from . import _library

WORKBOOK_NAMESPACE = "urn:schemas-microsoft-com:office:spreadsheet"


def __getattr__(name: str) -> Any:
    # EXIT_CODES: kind to exit code, from the host core's outcome table,
    # made when first asked for (the compiled part loads then).
    if name == "EXIT_CODES":
        codes = {kind: code for kind, code, _ in _library.native().outcome_kinds()}
        globals()["EXIT_CODES"] = codes
        return codes
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def exit_code(kind: str) -> int:
    """The exit code the CLI gives a kind of outcome; 1 for a kind the
    table does not name."""
    codes = globals().get("EXIT_CODES")
    if codes is None:
        codes = __getattr__("EXIT_CODES")
    return codes.get(kind, 1)


@dataclass(frozen=True)
class Recovery:
    """A damaged spot the reader read past.

    Attributes:
        reason: its name, as the CLI's records have it ("bare-ampersand",
            "html-entity", "undeclared-prefix").
        offset: the byte offset the reader's report gives for it.
        line, column: where it is, from 1 (columns count characters); 0
            when the reader could not tell.
    """

    reason: str
    offset: int
    line: int
    column: int

    def to_dict(self) -> dict:
        return {"reason": self.reason, "offset": self.offset, "line": self.line, "column": self.column}


@dataclass(frozen=True)
class Recoveries:
    """The damaged spots read past in one document: how many, and the first
    of them (the reader places up to eight). False when there were none.

    Attributes:
        count: every spot read past.
        first: the first of them as Recovery objects, in the order read.
    """

    count: int = 0
    first: tuple = ()

    def __bool__(self) -> bool:
        return self.count > 0

    def __len__(self) -> int:
        return self.count

    def to_dict(self) -> dict:
        """The ``recoveries`` object of the CLI's records."""
        return {"count": self.count, "first": [spot.to_dict() for spot in self.first]}


NO_RECOVERIES = Recoveries()


def recoveries_of(native: tuple) -> Recoveries:
    """The compiled part's (count, [(reason, offset, line, column)...])."""
    count, first = native
    if not count:
        return NO_RECOVERIES
    return Recoveries(count, tuple(Recovery(*spot) for spot in first))


class FilterError(Exception):
    """A document could not be read to its end.

    Attributes:
        file: the document as named to the call.
        result: the filter routine's result that ended it (9 after a reader
            failure, 18 when the reader could not start, 461 when the text
            buffer could not be had), or None when the filter never ran on
            it (the file is no workbook, or could not be read).
        kind: the CLI's name for the failure ("reader-failed",
            "unsupported-encoding", "not-a-workbook", "unreadable",
            "interrupted", "no-memory").
        exit_code: the number the CLI exits with for it.
        message: what went wrong, as the CLI words it.
        workbook: what was read before the failure (a Workbook), when
            the call reads whole workbooks; None for iter_cells.
        reason: for a document the XML reader refused, the reason's name
            as the CLI's error record has it ("mismatched-end-tag",
            "bad-reference", "unexpected-end"...); None otherwise.
        offset: the byte offset where the reader found the fault, or None.
        line, column: where it is, from 1 (columns count characters); 0
            when the reader could not tell; None without a reason.
        recoveries: the damaged spots read past before it ended
            (Recoveries; false when none).
    """

    def __init__(self, file: str, kind: str, message: str, result: Optional[int] = None,
                 workbook: Any = None, where: Optional[dict] = None,
                 recoveries: Recoveries = NO_RECOVERIES) -> None:
        located = f"{file}:{where['line']}:{where['column']}" if where and where["line"] else file
        super().__init__(f"{located}: {message}")
        self.file = file
        self.kind = kind
        self.exit_code = exit_code(kind)
        self.recoveries = recoveries
        self.message = message
        self.result = result
        self.workbook = workbook
        self.reason = where["reason"] if where else None
        self.offset = where["offset"] if where else None
        self.line = where["line"] if where else None
        self.column = where["column"] if where else None

    @classmethod
    def from_native(cls, file: str, failure: dict, workbook: Any = None,
                    recoveries: Recoveries = NO_RECOVERIES) -> "FilterError":
        """From the compiled part's account of how a document ended."""
        return cls(file, failure["kind"], failure["message"], failure["result"], workbook, failure["where"],
                   recoveries)

    def record(self) -> dict:
        """The error record of the CLI's JSON output for this failure."""
        error = {"kind": self.kind, "exit_code": self.exit_code, "message": self.message}
        if self.reason is not None:
            error.update(reason=self.reason, offset=self.offset, line=self.line, column=self.column)
        return error


class _Failure(Exception):
    """A failure found before any document was started: no file, no workbook."""

    def __init__(self, kind: str, message: str) -> None:
        super().__init__(message)
        self.kind = kind
        self.message = message


def open_error(error: OSError) -> tuple[str, str]:
    """The kind and message for a file that cannot be opened, as the CLI
    words them."""
    code = error.errno
    if not code:
        return "unreadable", str(error)
    kind, _, message = _library.native().open_error(code)
    return kind, message


# ---------------------------------------------------------------------------
# The document source.

class Source:
    """A workbook as the reader sees it: a seekable binary file whose offset
    0 is the document's first byte. The reader seeks back to the head when
    it resumes from a stored position, so a stream that cannot seek is
    copied to an unlinked temporary file first."""

    def __init__(self, source: Union[str, bytes, os.PathLike, BinaryIO]) -> None:
        self.owned: list = []
        self.read_errno = 0
        self.bytes_read = 0
        self.furthest = 0
        self.offset = 0
        try:
            if isinstance(source, (str, bytes, os.PathLike)):
                self.name = os.fsdecode(os.fspath(source))
                raw = open(source, "rb", buffering=0)  # OSError goes to the caller
                self.owned.append(raw)
                self._adopt(raw)
            else:
                self.name = _stream_name(source)
                self._adopt(source)
        except BaseException:
            self.close()
            raise

    def _adopt(self, stream: Any) -> None:
        if isinstance(stream, io.TextIOBase):
            raise TypeError("a workbook is read from a binary file: open it with 'rb'")
        seekable = False
        try:
            seekable = stream.seekable()
        except (AttributeError, OSError, ValueError):
            seekable = False
        if seekable:
            self.stream = stream
            self.base = stream.tell()
            end = stream.seek(0, io.SEEK_END)
            stream.seek(self.base)
            self.size = max(0, end - self.base)
        else:
            spool = tempfile.TemporaryFile()
            self.owned.append(spool)
            read = stream.read
            size = 0
            while True:
                block = read(1 << 16)
                if block is None:
                    # A non-blocking stream with nothing ready yet.
                    time.sleep(0.01)
                    continue
                if isinstance(block, str):
                    raise TypeError("a workbook is read from a binary file: open it with 'rb'")
                if not block:
                    break
                spool.write(block)
                size += len(block)
            spool.seek(0)
            self.stream = spool
            self.base = 0
            self.size = size
        self._readinto = getattr(self.stream, "readinto", None)

    def head(self, byte_count: int) -> bytes:
        """Up to `byte_count` bytes from the document's start; the read
        position is put back."""
        here = self.stream.tell()
        try:
            self.stream.seek(self.base)
            chunks = []
            left = byte_count
            while left > 0:
                chunk = self.stream.read(left)
                if not chunk:
                    break
                chunks.append(chunk)
                left -= len(chunk)
            return b"".join(chunks)
        finally:
            self.stream.seek(here)

    def looks_like_workbook(self, force_hint: str) -> Optional[str]:
        """None when the head names the workbook namespace, else why not;
        `force_hint` names the switch that reads it all the same."""
        native = _library.native()
        head = self.head(native.SNIFF_BYTES)
        if head and native.looks_like_workbook(head):
            return None
        return native.not_workbook(not head, force_hint)[2]

    def read_into(self, view: memoryview) -> int:
        """Fills the start of `view` from the document; the byte count, 0
        at the end, -1 for an I/O error (its errno kept in read_errno)."""
        size = len(view)
        try:
            if self._readinto is not None:
                got = self._readinto(view) or 0
            else:
                data = self.stream.read(size)
                got = len(data)
                if got > size:
                    raise ValueError("the file object returned more bytes than asked for")
                view[:got] = data
        except OSError as error:
            self.read_errno = error.errno or errno_codes.EIO
            return -1
        self.bytes_read += got
        self.offset += got
        self.furthest = max(self.furthest, self.offset)
        return got

    def seek_to(self, offset: int) -> int:
        try:
            self.stream.seek(self.base + offset)
        except (OSError, OverflowError, ValueError) as error:
            self.read_errno = getattr(error, "errno", None) or errno_codes.EINVAL
            return -1
        self.offset = offset
        return 0

    def close(self) -> None:
        for stream in reversed(self.owned):
            stream.close()
        self.owned.clear()


def _stream_name(stream: Any) -> str:
    name = getattr(stream, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsdecode(name)
    # Standard input's name in the CLI's records.
    return "-"


def prepare(source: Union[str, bytes, os.PathLike, BinaryIO], force: bool,
            force_hint: str = "force=True") -> Source:
    """The Source for a path or file object; raises OSError when a path
    cannot be opened and _Failure when the file is no workbook."""
    opened = Source(source)
    if force:
        return opened
    try:
        why = opened.looks_like_workbook(force_hint)
    except OSError as error:
        opened.close()
        kind, _, message = _library.native().read_error(error.errno or errno_codes.EIO)
        raise _Failure(kind, message) from None
    except BaseException:
        opened.close()
        raise
    if why is not None:
        opened.close()
        raise _Failure("not-a-workbook", why)
    return opened



def live_documents() -> int:
    """How many documents have a block right now (0 when nothing leaked)."""
    return _library.native().live_documents()
