"""Loading the filter library and reaching it through its entry table.

The filter is found, in this order, where ``SHEETSTREAM_LIBRARY`` says,
beside this package, or in the build tree (``build/lib/`` at the top of the
source tree). It is loaded once per process; every block made from it holds
a reference, so the library outlives them.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import Optional

LIBRARY_NAME = "libsheetstream.so"

# Every slot the filter fills is written from this version of the entry
# interface on; older versions leave slots 18 to 33 as the host had them.
HOST_INTERFACE_VERSION = 30

# Sizes and offsets these prototypes assume; VwGetInfo items 1 and 2 must
# answer them, or the library was built with another block layout.
POSITION_DATA_BYTES = 56
SO_RTNS_OFFSET = 656

# Entry-table slots.
VW_ROUTINE_SLOTS = 36
SLOT_STREAM_OPEN = 0
SLOT_STREAM_SECTION = 1
SLOT_STREAM_READ = 2
SLOT_GET_INFO = 5
SLOT_GET_DATA = 6
SLOT_SET_DATA = 7
SLOT_LOCAL_UP = 8
SLOT_ALLOC_PROC = 10
SLOT_FREE_PROC = 11
SLOT_SET_USER = 12
SLOT_SET_SO_RTN = 13
SLOT_STREAM_CLOSE = 14

INFO_POSITION_DATA_SIZE = 1
INFO_SO_RTNS_OFFSET = 2
INFO_BUILD_DATE = 8
INFO_BUILD_TIME = 9

c_proc = ctypes.c_void_p

# Entry-table shapes, as filter.h declares them.
VwGetRtnsFn = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint16)
VwGetInfoFn = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint16)
VwAllocProcFn = ctypes.CFUNCTYPE(c_proc)
VwFreeProcFn = ctypes.CFUNCTYPE(None, c_proc)
VwLocalUpFn = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64), c_proc)
VwSetUserFn = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_uint64, c_proc)
VwSetSoRtnFn = ctypes.CFUNCTYPE(None, ctypes.c_int16, ctypes.c_void_p, c_proc)
VwGetDataFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, c_proc)
VwSetDataFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, c_proc)
VwStreamOpenFn = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                  ctypes.c_void_p, c_proc)
VwStreamSectionFn = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, c_proc)
VwStreamReadFn = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, c_proc)
VwStreamCloseFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, c_proc)


class LibraryError(OSError):
    """The filter library cannot be found or loaded, or is no filter whose
    block layout matches this binding."""


class Library:
    """The loaded filter and its entry table, one routine per attribute."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            self._dll = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        except OSError as error:
            raise LibraryError(f"cannot load the filter {path}: {error}") from None
        try:
            get_rtns = VwGetRtnsFn(("VwGetRtns", self._dll))
        except AttributeError:
            raise LibraryError(f"cannot load the filter {path}: it does not export VwGetRtns, "
                               "so it is no filter") from None
        rtns = (ctypes.c_void_p * VW_ROUTINE_SLOTS)()
        get_rtns(rtns, HOST_INTERFACE_VERSION)
        if any(not rtns[slot] for slot in range(SLOT_STREAM_OPEN, SLOT_STREAM_CLOSE + 1)):
            raise LibraryError(f"cannot load the filter {path}: its entry table has an empty slot")

        self.get_info = VwGetInfoFn(rtns[SLOT_GET_INFO])
        self.alloc_proc = VwAllocProcFn(rtns[SLOT_ALLOC_PROC])
        self.free_proc = VwFreeProcFn(rtns[SLOT_FREE_PROC])
        self.local_up = VwLocalUpFn(rtns[SLOT_LOCAL_UP])
        self.set_user = VwSetUserFn(rtns[SLOT_SET_USER])
        self.set_so_rtn = VwSetSoRtnFn(rtns[SLOT_SET_SO_RTN])
        self.get_data = VwGetDataFn(rtns[SLOT_GET_DATA])
        self.set_data = VwSetDataFn(rtns[SLOT_SET_DATA])
        self.stream_open = VwStreamOpenFn(rtns[SLOT_STREAM_OPEN])
        self.stream_section = VwStreamSectionFn(rtns[SLOT_STREAM_SECTION])
        self.stream_read = VwStreamReadFn(rtns[SLOT_STREAM_READ])
        self.stream_close = VwStreamCloseFn(rtns[SLOT_STREAM_CLOSE])

        # This binding writes the position record into a buffer of this size
        # and installs routines by identifier; a filter with another layout
        # would write past the one or misread the other.
        if (self.info_number(INFO_POSITION_DATA_SIZE) != POSITION_DATA_BYTES
                or self.info_number(INFO_SO_RTNS_OFFSET) != SO_RTNS_OFFSET):
            raise LibraryError(f"cannot load the filter {path}: its proc block layout differs "
                               "from the one this binding expects")

    def info_number(self, item: int) -> int:
        """A numeric VwGetInfo item (0 for an item the filter does not answer)."""
        buffer = (ctypes.c_uint8 * 16)()
        if self.get_info(buffer, item) == 0:
            return 0
        # Items 12 and 13 are 32-bit, the rest 16-bit.
        width = 4 if item >= 12 else 2
        return int.from_bytes(bytes(buffer[:width]), "little")

    def info_text(self, item: int) -> str:
        """A text VwGetInfo item: the build date (8) or time (9)."""
        buffer = ctypes.create_string_buffer(16)
        if self.get_info(buffer, item) == 0:
            return ""
        return buffer.value.decode("ascii", "replace")

    def hostutil(self) -> Optional[ctypes.CDLL]:
        """The utility library beside the filter, already loaded as its
        dependency; None when it is not there under its usual name."""
        path = Path(self.path).with_name("libsheetstream-hostutil.so")
        if not path.exists():
            return None
        return ctypes.CDLL(str(path), mode=os.RTLD_NOW | os.RTLD_LOCAL)


def candidate_paths() -> list[str]:
    """Where the filter is looked for, first match wins."""
    chosen = os.environ.get("SHEETSTREAM_LIBRARY")
    if chosen:
        return [chosen]
    package_dir = Path(__file__).resolve().parent
    return [str(package_dir / LIBRARY_NAME),
            str(package_dir.parent.parent / "build" / "lib" / LIBRARY_NAME)]


_lock = threading.Lock()
_library: Optional[Library] = None


def load(path: Optional[str] = None) -> Library:
    """The process's filter, loaded on first use.

    With `path`, that library is loaded instead (and kept for later calls
    without one). Raises LibraryError when none can be loaded.
    """
    global _library
    with _lock:
        if path is not None:
            _library = Library(os.fspath(path))
            return _library
        if _library is not None:
            return _library
        candidates = candidate_paths()
        for candidate in candidates:
            # Only an explicit choice is loaded when absent, so that its
            # error names what was asked for.
            if len(candidates) == 1 or os.path.exists(candidate):
                _library = Library(candidate)
                return _library
        raise LibraryError("cannot find the filter: set SHEETSTREAM_LIBRARY to libsheetstream.so, "
                           "or put it beside the sheetstream package; looked at " + ", ".join(candidates))
