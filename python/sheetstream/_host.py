"""The host side that is Python's own: the document source the compiled
reader reads through (a path or any binary file object), the test whether
a file is a workbook, and the failures in the CLI's words. Installing the
routines, the read protocol and turning the filter's calls into cells and
properties are the host core's, compiled into ``_native``.
"""

from __future__ import annotations

import errno as errno_codes
import io
import os
import tempfile
import time
from typing import Any, BinaryIO, Optional, Union

from . import _library

WORKBOOK_NAMESPACE = "urn:schemas-microsoft-com:office:spreadsheet"

# Kinds of failure, with the exit code the CLI gives each; batch records
# carry both, so they match the CLI's error records.
EXIT_CODES = {
    "not-found": 3,
    "unreadable": 4,
    "not-a-workbook": 5,
    "reader-failed": 6,
    "interrupted": 7,
    "no-memory": 9,
    "unsupported-encoding": 11,
}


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
    """

    def __init__(self, file: str, kind: str, message: str, result: Optional[int] = None,
                 workbook: Any = None, where: Optional[dict] = None) -> None:
        located = f"{file}:{where['line']}:{where['column']}" if where and where["line"] else file
        super().__init__(f"{located}: {message}")
        self.file = file
        self.kind = kind
        self.exit_code = EXIT_CODES.get(kind, 1)
        self.message = message
        self.result = result
        self.workbook = workbook
        self.reason = where["reason"] if where else None
        self.offset = where["offset"] if where else None
        self.line = where["line"] if where else None
        self.column = where["column"] if where else None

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
    kind = "not-found" if code in (errno_codes.ENOENT, errno_codes.ENOTDIR) else "unreadable"
    messages = {errno_codes.ENOENT: "no such file", errno_codes.EACCES: "permission denied",
                errno_codes.EISDIR: "is a directory"}
    if code in messages:
        return kind, messages[code]
    return kind, os.strerror(code) if code else str(error)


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
        if not head:
            return "not a workbook: the file is empty"
        if native.looks_like_workbook(head):
            return None
        return ("not a SpreadsheetML 2003 workbook: its first 64 KiB do not name the namespace "
                f"{WORKBOOK_NAMESPACE} ({force_hint} reads it all the same)")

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
        raise _Failure("unreadable", "read error: " + os.strerror(error.errno or errno_codes.EIO)) from None
    except BaseException:
        opened.close()
        raise
    if why is not None:
        opened.close()
        raise _Failure("not-a-workbook", why)
    return opened



def failure(stage: int, code: int, source: Source, report: Optional[dict] = None) -> Optional[tuple]:
    """How a document the filter read ended, as (kind, message, result,
    where) in the CLI's words, where being the reader's place of the fault
    (reason, offset, line, column) or None; None when it was read to its
    end."""
    native = _library.native()
    if stage == native.STAGE_DONE:
        return None
    if stage in (native.STAGE_NO_BLOCK, native.STAGE_OPEN_FAILED):
        return "no-memory", f"the filter had no memory for the document (result {code})", code, None
    if source.read_errno and stage in (native.STAGE_SECTION_FAILED, native.STAGE_READ_FAILED):
        return "unreadable", "read error: " + os.strerror(source.read_errno), code, None
    if stage in (native.STAGE_SECTION_FAILED, native.STAGE_READ_FAILED) and report and report["reason"]:
        # The reader's own account, as the CLI gives it.
        if report["reason"] == "unsupported-encoding":
            return "unsupported-encoding", f'declared encoding "{report["encoding"]}" is not supported', code, None
        message = report["text"]
        if report["reason"] == "mark-contradicts-declaration":
            # The mark's encoding is in the words; the declared one is the record's.
            message += f' "{report["encoding"]}"'
        if not report["line"]:
            message += f" at byte {report['offset']}"
        where = {key: report[key] for key in ("reason", "offset", "line", "column")}
        return "reader-failed", message, code, where
    if stage == native.STAGE_SECTION_FAILED:
        return "reader-failed", f"the XML reader could not start on it (VwStreamSection answered {code})", code, None
    if stage == native.STAGE_READ_FAILED:
        return ("reader-failed", f"the XML reader failed within its first {source.furthest} of {source.size} "
                "bytes: the document is not well-formed or exceeds a reader limit", code, None)
    # Only this host's own answer may end a read early; anything else would
    # leave the rest of the document unread unnoticed.
    return "interrupted", ("reading stopped before the end of the document (VwStreamRead answered "
                           f"{code} with no cause)"), code, None


def live_documents() -> int:
    """How many documents have a block right now (0 when nothing leaked)."""
    return _library.native().live_documents()
