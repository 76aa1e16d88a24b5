"""The host side of the filter, over ctypes: the 13 output routines, the
HostFile over a Python binary file, recognising properties, sheet names,
cells and headers or footers from the filter's calls, and the read protocol
(open, section, chunked reads resumed from the position record, close).

What a document's routines share is found through the user words: word 1
is a key into a table of live documents, word 2 marks the call as this
binding's. The routines themselves are made once per process, so they
outlive every block they are installed in.
"""

from __future__ import annotations

import ctypes
import errno as errno_codes
import io
import itertools
import os
import signal
import sys
import tempfile
import threading
import time
from typing import Any, BinaryIO, Optional, Union

from . import _library
from ._render import decode_units, header_footer_text

# Routine identifiers for VwSetSoRtn.
ID_EMIT_CHAR = 1
ID_EMIT_FORMAT_CODE = 2
ID_EMIT_BREAK = 5
ID_DECLARE_SECTION = 18
ID_REPORT_ERROR = 20
ID_OPEN_TAG = 49
ID_CLOSE_TAG = 50
ID_APPLY_FORMAT = 61
ID_EMIT_VALUE = 62
ID_SET_CHAR_SET = 90
ID_EMIT_SPECIAL_CODE = 97
ID_DATE_SETUP = 99
ID_EMIT_TEXT = 129

BREAK_TEXT = 1
BREAK_DOCUMENT = 2
BREAK_CELL = 11

PROPERTY_TAG = 0xA0010004
PROPERTY_NAME_TAG = 0x201C0000
FORMAT_TAG = 0xA0100000
INTEGER_FORMAT_ID = 0xFFFFFFF0
DATETIME_FORMAT_ID = 0xFFFFFFF1
FLOAT_FORMAT_ID = 0xFFFFFFF2
VALUE_INT32 = 1
VALUE_DOUBLE = 4
BOOLEAN_TRUE_CODE = 0x1012D
BOOLEAN_FALSE_CODE = 0x1012E

RESULT_OK = 0
RESULT_NO_BUFFER = 461

# The answer that ends a read after a cell.
STOP_ANSWER = 1

# The second user word: a call carrying anything else is not ours.
USER_MAGIC = 0x7373_6870_7974_0001

# How many bytes of the head the workbook test looks at, and what it seeks.
SNIFF_BYTES = 64 * 1024
WORKBOOK_NAMESPACE = "urn:schemas-microsoft-com:office:spreadsheet"
_NAMESPACE_FORMS = (WORKBOOK_NAMESPACE.encode("ascii"),
                    WORKBOOK_NAMESPACE.encode("utf-16-le"),
                    WORKBOOK_NAMESPACE.encode("utf-16-be"))

# A read callback is asked for at most this much at once, whatever the
# reader's size argument says.
_MAX_READ = 1 << 30

_NATIVE = sys.byteorder
_REPLACEMENT_UNIT = (0xFFFD).to_bytes(2, _NATIVE)

# Routine shapes, as host.h declares them.
SOEmitCharFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64)
SOEmitTextFn = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_uint16), ctypes.c_uint16, ctypes.c_uint32,
                                ctypes.c_uint64, ctypes.c_uint64)
SOEmitFormatCodeFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64)
SOEmitBreakFn = ctypes.CFUNCTYPE(ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint64,
                                 ctypes.c_uint64)
SODeclareSectionFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_uint64, ctypes.c_uint64)
SOReportErrorFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64)
SOOpenTagFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint64,
                               ctypes.c_uint64)
SOCloseTagFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64)
SOApplyFormatFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                   ctypes.c_uint64, ctypes.c_uint64)
SOEmitValueFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint64,
                                 ctypes.c_uint64)
SOSetCharSetFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64)
SOEmitSpecialCodeFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64)
SODateSetupFn = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
                                 ctypes.c_uint64, ctypes.c_uint64)

HostReadFn = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)
HostSeekFn = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_uint64)


class HostFile(ctypes.Structure):
    """The document handle the reader reads through (host.h's HostFile)."""

    _fields_ = [("context", ctypes.c_void_p), ("read", HostReadFn), ("seek", HostSeekFn)]


# Kinds of failure, with the exit code the CLI gives each; batch records
# carry both, so they match the CLI's error records.
EXIT_CODES = {
    "not-found": 3,
    "unreadable": 4,
    "not-a-workbook": 5,
    "reader-failed": 6,
    "interrupted": 7,
    "no-memory": 9,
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
            "not-a-workbook", "unreadable", "interrupted", "no-memory").
        exit_code: the number the CLI exits with for it.
        message: what went wrong, as the CLI words it.
        workbook: what was read before the failure (a Workbook), when
            the call reads whole workbooks; None for iter_cells.
    """

    def __init__(self, file: str, kind: str, message: str, result: Optional[int] = None,
                 workbook: Any = None) -> None:
        super().__init__(f"{file}: {message}")
        self.file = file
        self.kind = kind
        self.exit_code = EXIT_CODES.get(kind, 1)
        self.message = message
        self.result = result
        self.workbook = workbook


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
        head = self.head(SNIFF_BYTES)
        if not head:
            return "not a workbook: the file is empty"
        if any(form in head for form in _NAMESPACE_FORMS):
            return None
        return ("not a SpreadsheetML 2003 workbook: its first 64 KiB do not name the namespace "
                f"{WORKBOOK_NAMESPACE} ({force_hint} reads it all the same)")

    def read_into(self, address: int, size: int) -> int:
        size = min(size, _MAX_READ)
        if size == 0:
            return 0
        try:
            if self._readinto is not None:
                view = memoryview((ctypes.c_char * size).from_address(address)).cast("B")
                got = self._readinto(view)
                if got is None:
                    got = 0
            else:
                data = self.stream.read(size)
                got = len(data)
                if got > size:
                    raise ValueError("the file object returned more bytes than asked for")
                ctypes.memmove(address, data, got)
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


# ---------------------------------------------------------------------------
# Recognising the document from the filter's calls.

class PropertyDraft:
    """A property as its calls arrive: tag id, name units, type and value."""

    __slots__ = ("tag_id", "named", "name", "type", "has_value", "text", "integer", "number", "boolean",
                 "complete")

    def __init__(self, tag_id: int = 0) -> None:
        self.tag_id = tag_id
        self.named = False
        self.name: list = []
        self.type = "string"
        self.has_value = False
        self.text: list = []
        self.integer = 0
        self.number = 0.0
        self.boolean = False
        self.complete = True


class Sink:
    """Where recognised items go; the defaults drop them."""

    def property(self, draft: PropertyDraft) -> None:
        pass

    def properties_end(self) -> None:
        pass

    def sheet(self, name: str) -> None:
        pass

    def cell(self, text: str) -> None:
        pass

    def header_footer(self, text: str) -> None:
        pass


class Recognizer:
    """Turns the filter's calls into document items.

    Sheet names, cells and headers or footers all end in a type-1 break, so
    what preceded it decides: SOEmitChar units make a header or footer; a
    text run makes a cell when a type-11 break follows the type-1 break and
    a sheet name otherwise, so that text is held until the next call shows
    which. Calls inside an open property tag belong to the property.
    """

    def __init__(self, sink: Sink, cells_per_read: int = 0) -> None:
        self.sink = sink
        self.cells_per_read = cells_per_read
        self.cells_this_read = 0
        self.cells = 0
        self.stop_requested = False
        self.in_property = False
        self.in_name = False
        self.in_format = False
        self.applied_format = 0
        self.draft = PropertyDraft()
        self.properties_ended = False
        self.pending: list = []
        self.pending_text = False
        self.pending_chars = False
        self.held: Optional[bytes] = None

    # Properties.

    def finish_property(self, complete: bool) -> None:
        if not self.in_property:
            return
        self.draft.complete = complete
        self.sink.property(self.draft)
        self.in_property = self.in_name = self.in_format = False
        self.applied_format = 0
        self.draft = PropertyDraft()

    def open_tag(self, tag_type: int, tag_id: int) -> None:
        if tag_type == PROPERTY_TAG:
            # A property still open is one whose content read failed: the
            # filter goes on with the next without closing it.
            self.finish_property(False)
            self.in_property = True
            self.draft.tag_id = tag_id
        elif tag_type == PROPERTY_NAME_TAG:
            if self.in_property:
                self.in_name = True
                self.draft.named = True
        elif tag_type == FORMAT_TAG:
            self.in_format = True

    def close_tag(self, tag_type: int) -> None:
        if tag_type == PROPERTY_TAG:
            self.finish_property(True)
        elif tag_type == PROPERTY_NAME_TAG:
            self.in_name = False
        elif tag_type == FORMAT_TAG:
            self.in_format = False

    def apply_format(self, format_id: int) -> None:
        if not self.in_property:
            return
        self.applied_format = format_id
        if format_id == INTEGER_FORMAT_ID:
            self.draft.type = "integer"
        elif format_id == FLOAT_FORMAT_ID:
            self.draft.type = "float"
        elif format_id == DATETIME_FORMAT_ID:
            self.draft.type = "datetime"

    def value(self, kind: int, address: Optional[int]) -> None:
        if not self.in_property or not address:
            return
        if kind == VALUE_INT32:
            self.draft.integer = ctypes.c_int32.from_address(address).value
            self.draft.type = "integer"
            self.draft.has_value = True
        elif kind == VALUE_DOUBLE:
            self.draft.number = ctypes.c_double.from_address(address).value
            self.draft.type = "datetime" if self.applied_format == DATETIME_FORMAT_ID else "float"
            self.draft.has_value = True

    def special_code(self, code: int) -> None:
        if not self.in_property or code not in (BOOLEAN_TRUE_CODE, BOOLEAN_FALSE_CODE):
            return
        self.draft.type = "boolean"
        self.draft.boolean = code == BOOLEAN_TRUE_CODE
        self.draft.has_value = True

    # Sheet text.

    def resolve_held(self) -> None:
        if self.held is None:
            return
        held, self.held = self.held, None
        self.sink.sheet(decode_units(held))

    def clear_pending(self) -> None:
        self.pending = []
        self.pending_text = self.pending_chars = False

    def char(self, code: int) -> None:
        # Codes are 32-bit but carry one UTF-16 unit; anything wider has none.
        unit = code.to_bytes(2, _NATIVE) if code <= 0xFFFF else _REPLACEMENT_UNIT
        if self.in_property or self.in_format:
            if self.in_name:
                self.draft.name.append(unit)
            return
        if self.held is not None:
            self.resolve_held()
        self.pending.append(unit)
        self.pending_chars = True

    def text(self, units: bytes) -> None:
        if self.in_property:
            if self.in_name or self.in_format:
                return
            self.draft.text.append(units)
            self.draft.type = "string"
            self.draft.has_value = True
            return
        if self.held is not None:
            self.resolve_held()
        self.pending.append(units)
        self.pending_text = True

    def brk(self, break_type: int) -> int:
        if break_type == BREAK_CELL:
            if self.held is not None:
                held, self.held = self.held, None
                self.sink.cell(decode_units(held))
            else:
                # A cell break with no text break before it: still a cell.
                self.sink.cell(decode_units(b"".join(self.pending)))
                self.clear_pending()
            self.cells += 1
            if self.stop_requested:
                return STOP_ANSWER
            if self.cells_per_read:
                self.cells_this_read += 1
                if self.cells_this_read >= self.cells_per_read:
                    self.cells_this_read = 0
                    return STOP_ANSWER
            return 0
        self.resolve_held()
        if break_type == BREAK_TEXT:
            if self.pending_text and not self.pending_chars:
                self.held = b"".join(self.pending)
            else:
                self.sink.header_footer(header_footer_text(b"".join(self.pending)))
            self.clear_pending()
        return 0

    def report_error(self) -> None:
        self.resolve_held()

    def section_done(self) -> None:
        if self.properties_ended:
            return
        self.finish_property(False)
        self.properties_ended = True
        self.sink.properties_end()

    def end_document(self) -> None:
        """The document is over, however it ended: held text was a sheet
        name, and text no break ended goes out as what it looked like."""
        self.finish_property(False)
        self.resolve_held()
        if self.pending_chars:
            self.sink.header_footer(header_footer_text(b"".join(self.pending)))
        elif self.pending_text:
            self.sink.cell(decode_units(b"".join(self.pending)))
        self.clear_pending()


# ---------------------------------------------------------------------------
# The routines and the table of live documents.

_live: dict = {}
_keys = itertools.count(1)


class _Document:
    """What one document's routines share while its block is alive."""

    __slots__ = ("key", "recognizer", "source", "ended", "error_reported", "last_cell_answer", "exception",
                 "interrupted")

    def __init__(self, recognizer: Recognizer, source: Source) -> None:
        self.key = next(_keys)
        self.recognizer = recognizer
        self.source = source
        self.ended = False
        self.error_reported = False
        self.last_cell_answer = 0
        # Raised inside a routine: kept, the read ended at the next cell,
        # and raised again once the filter has returned.
        self.exception: Optional[BaseException] = None
        self.interrupted = False

    def hold(self, exception: BaseException) -> None:
        if self.exception is None:
            self.exception = exception
        self.recognizer.stop_requested = True


def _document(user1: int, user2: int) -> Optional[_Document]:
    if user2 != USER_MAGIC:
        return None
    return _live.get(user1)


# Each routine catches everything: an exception cannot cross the filter, and
# ctypes would print and drop it, losing a KeyboardInterrupt.

def _on_char(code, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.recognizer.char(code)
    except BaseException as exception:
        document.hold(exception)


def _on_text(units, unit_count, char_set, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        data = ctypes.string_at(units, unit_count * 2) if unit_count and units else b""
        document.recognizer.text(data)
    except BaseException as exception:
        document.hold(exception)


def _on_break(break_type, zero, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return 0
    try:
        if break_type == BREAK_DOCUMENT:
            document.ended = True
        answer = document.recognizer.brk(break_type)
        if break_type == BREAK_CELL:
            if document.interrupted:
                answer = STOP_ANSWER
            document.last_cell_answer = answer
        return answer
    except BaseException as exception:
        document.hold(exception)
        if break_type == BREAK_CELL:
            document.last_cell_answer = STOP_ANSWER
            return STOP_ANSWER
        return 0


def _on_report_error(error, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.error_reported = True
        document.recognizer.report_error()
    except BaseException as exception:
        document.hold(exception)


def _on_open_tag(tag_type, tag_id, data, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.recognizer.open_tag(tag_type, tag_id)
    except BaseException as exception:
        document.hold(exception)


def _on_close_tag(tag_type, tag_id, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.recognizer.close_tag(tag_type)
    except BaseException as exception:
        document.hold(exception)


def _on_apply_format(a, b, format_id, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.recognizer.apply_format(format_id)
    except BaseException as exception:
        document.hold(exception)


def _on_value(kind, zero, value, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.recognizer.value(kind, value)
    except BaseException as exception:
        document.hold(exception)


def _on_special_code(code, user1, user2):
    document = _document(user1, user2)
    if document is None:
        return
    try:
        document.recognizer.special_code(code)
    except BaseException as exception:
        document.hold(exception)


def _ignore_code(code, user1, user2):
    pass


def _ignore_three(a, b, c, user1, user2):
    pass


def _ignore_date_setup(a, b, c, pointer, user1, user2):
    pass


def _host_read(context, buffer, size):
    document = _live.get(context)
    if document is None:
        return -1
    try:
        return document.source.read_into(buffer, size)
    except BaseException as exception:
        document.hold(exception)
        return -1


def _host_seek(context, offset):
    document = _live.get(context)
    if document is None:
        return -1
    try:
        return document.source.seek_to(offset)
    except BaseException as exception:
        document.hold(exception)
        return -1


_ROUTINES = (
    (ID_EMIT_CHAR, SOEmitCharFn(_on_char)),
    (ID_EMIT_TEXT, SOEmitTextFn(_on_text)),
    (ID_EMIT_FORMAT_CODE, SOEmitFormatCodeFn(_ignore_code)),
    (ID_EMIT_BREAK, SOEmitBreakFn(_on_break)),
    (ID_DECLARE_SECTION, SODeclareSectionFn(_ignore_three)),
    (ID_REPORT_ERROR, SOReportErrorFn(_on_report_error)),
    (ID_OPEN_TAG, SOOpenTagFn(_on_open_tag)),
    (ID_CLOSE_TAG, SOCloseTagFn(_on_close_tag)),
    (ID_APPLY_FORMAT, SOApplyFormatFn(_on_apply_format)),
    (ID_EMIT_VALUE, SOEmitValueFn(_on_value)),
    (ID_SET_CHAR_SET, SOSetCharSetFn(_ignore_code)),
    (ID_EMIT_SPECIAL_CODE, SOEmitSpecialCodeFn(_on_special_code)),
    (ID_DATE_SETUP, SODateSetupFn(_ignore_date_setup)),
)
_READ_ROUTINE = HostReadFn(_host_read)
_SEEK_ROUTINE = HostSeekFn(_host_seek)


def live_documents() -> int:
    """How many documents have a block right now (0 when nothing leaked)."""
    return len(_live)


class _DeferredInterrupt:
    """While the filter runs on the main thread, Ctrl-C only marks the
    document, so the read ends at the next cell and KeyboardInterrupt is
    raised once the filter has returned; otherwise the exception could
    arise between two routines' statements and be lost in ctypes."""

    __slots__ = ("document", "previous")

    def __init__(self, document: _Document) -> None:
        self.document = document
        self.previous: Any = None

    def _mark(self, signum, frame):
        self.document.interrupted = True

    def __enter__(self):
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            self.previous = signal.signal(signal.SIGINT, self._mark)
        return self

    def __exit__(self, *exc_info):
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)
            self.previous = None
        if self.document.interrupted and exc_info[0] is None:
            self.document.hold(KeyboardInterrupt())
        return False


class Reader:
    """One document through one block: open, section, then reads until the
    end, each ending after `cells_per_read` cells (0: the whole rest in one
    read), with the position record copied out and back between reads.

    Use as a context manager, or call close(): the stream is closed and the
    block freed however the document ends.
    """

    def __init__(self, source: Source, sink: Sink, cells_per_read: int = 0,
                 library: Optional[_library.Library] = None) -> None:
        self.library = library or _library.load()
        self.source = source
        self.recognizer = Recognizer(sink, cells_per_read)
        self.document = _Document(self.recognizer, source)
        self.proc: Optional[int] = None
        self.open = False
        self.reads = 0
        self.result = 0
        self.failure: Optional[tuple] = None  # (kind, message, result)
        self.done = False
        self.host_file = HostFile(self.document.key, _READ_ROUTINE, _SEEK_ROUTINE)
        self.record = ctypes.create_string_buffer(_library.POSITION_DATA_BYTES)

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def _raise_held(self) -> None:
        exception = self.document.exception
        if exception is not None:
            self.document.exception = None
            raise exception

    def _fail(self, kind: str, message: str, result: Optional[int]) -> None:
        self.failure = (kind, message, result)
        self.done = True

    def _io_failed(self) -> bool:
        if not self.source.read_errno:
            return False
        self._fail("unreadable", "read error: " + os.strerror(self.source.read_errno), self.result)
        return True

    def start(self, sheet_text: bool = True) -> None:
        """VwAllocProc to VwStreamSection; the properties have come when it
        returns. Ends the document early (see `failure`) when a step fails."""
        lib = self.library
        _live[self.document.key] = self.document
        proc = lib.alloc_proc()
        if not proc:
            self._fail("no-memory", f"the filter had no memory for the document (result {RESULT_NO_BUFFER})",
                       RESULT_NO_BUFFER)
            return
        self.proc = proc
        # The reset puts the no-op in every slot; the routines go in after it.
        local = ctypes.c_uint64(0)
        lib.local_up(0, ctypes.byref(local), proc)
        for identifier, routine in _ROUTINES:
            lib.set_so_rtn(identifier, ctypes.cast(routine, ctypes.c_void_p), proc)
        lib.set_user(self.document.key, USER_MAGIC, proc)

        self.result = lib.stream_open(None, None, None, None, proc)
        self.open = True
        if self.result != RESULT_OK:
            self._fail("no-memory", f"the filter had no memory for the document (result {self.result})",
                       self.result)
            return
        with _DeferredInterrupt(self.document):
            self.result = lib.stream_section(ctypes.byref(self.host_file), proc)
        self.recognizer.section_done()
        self._raise_held()
        if self.result != RESULT_OK:
            if not self._io_failed():
                self._fail("reader-failed",
                           f"the XML reader could not start on it (VwStreamSection answered {self.result})",
                           self.result)
            return
        if not sheet_text:
            self.done = True

    def read(self) -> bool:
        """One VwStreamRead. True when more reads are to come."""
        if self.done:
            return False
        lib = self.library
        if self.reads:
            # Every read after the first resumes from the record alone, as a
            # host that kept nothing else between reads would.
            lib.get_data(self.record, self.proc)
            lib.set_data(self.record, self.proc)
        self.document.last_cell_answer = 0
        with _DeferredInterrupt(self.document):
            self.result = lib.stream_read(None, self.proc)
        self.reads += 1
        self._raise_held()
        if self.document.error_reported:
            if not self._io_failed():
                self._fail("reader-failed",
                           f"the XML reader failed within its first {self.source.furthest} of "
                           f"{self.source.size} bytes: the document is not well-formed or exceeds a reader limit",
                           self.result)
            return False
        if self.document.ended:
            self.done = True
            return False
        # Only this host's own answer may end a read early; anything else
        # would leave the rest of the document unread unnoticed.
        if self.result == 0 or self.result != self.document.last_cell_answer:
            self._fail("interrupted", "reading stopped before the end of the document (VwStreamRead answered "
                       f"{self.result} with no cause)", self.result)
            return False
        return True

    def finish(self) -> None:
        """Hands over what the recognizer still holds."""
        self.recognizer.end_document()

    def close(self) -> None:
        lib = self.library
        try:
            if self.proc is not None:
                if self.open:
                    lib.stream_close(None, self.proc)
                    self.open = False
                lib.free_proc(self.proc)
                self.proc = None
        finally:
            _live.pop(self.document.key, None)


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

