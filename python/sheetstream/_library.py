"""Loading the filter library and the binding's compiled part.

The filter is found, in this order, where ``SHEETSTREAM_LIBRARY`` says,
beside this package (as a wheel has it), in the build tree (``build/lib/``
at the top of the source tree), or where an installation put it
(``_location.py``, written by the install; the source tree has none, so it
never loads an installed filter by accident). It is loaded by its versioned
soname, once per process; every document read from it holds a reference,
so the library outlives them.

The compiled part (``_native``, the host core built for this interpreter)
is found beside this package, as an installed wheel has it, or beside the
filter, as the build tree has it: each build tree then uses its own.
"""

from __future__ import annotations

import ctypes
import importlib.machinery
import importlib.util
import os
import sys
import sysconfig
import threading
from pathlib import Path
from typing import Any, Optional

LIBRARY_NAME = "libsheetstream.so.0"
HOSTUTIL_NAME = "libsheetstream-hostutil.so.0"
NATIVE_NAME = "_native"

_PACKAGE_DIR = Path(__file__).resolve().parent
_BUILD_LIB = _PACKAGE_DIR.parent.parent / "build" / "lib"


class LibraryError(OSError):
    """The filter library cannot be found or loaded, or is no filter whose
    block layout matches this binding; or the binding's compiled part is
    missing."""


class Library:
    """The loaded filter: its path and what VwGetInfo answers. The block
    layout was checked against the headers the compiled part was built with."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            self.native = native().Library(path)
        except ValueError as error:
            raise LibraryError(f"cannot load the filter {path}: {error}") from None

    def info_number(self, item: int) -> int:
        """A numeric VwGetInfo item (0 for an item the filter does not answer)."""
        return self.native.number(item) if 0 <= item < 1 << 16 else 0

    def info_text(self, item: int) -> str:
        """A text VwGetInfo item: the build date (8) or time (9)."""
        return self.native.text(item) if 0 <= item < 1 << 16 else ""

    def hostutil(self) -> Optional[ctypes.CDLL]:
        """The utility library the filter loaded as its dependency (found
        by its soname among the loaded objects, never loaded anew); None
        when the filter did not load it."""
        try:
            return ctypes.CDLL(HOSTUTIL_NAME, mode=os.RTLD_NOW | os.RTLD_LOCAL | os.RTLD_NOLOAD)
        except OSError:
            return None


def candidate_paths() -> list[str]:
    """Where the filter is looked for, first match wins."""
    chosen = os.environ.get("SHEETSTREAM_LIBRARY")
    if chosen:
        return [chosen]
    beside = str(_PACKAGE_DIR / LIBRARY_NAME)
    try:
        from ._location import FILTER_FROM_PACKAGE
    except ImportError:
        return [beside, str(_BUILD_LIB / LIBRARY_NAME)]
    return [beside, os.path.normpath(_PACKAGE_DIR / FILTER_FROM_PACKAGE)]


def native_candidates() -> list[Path]:
    """Where the compiled part is looked for, first match wins."""
    directories = [_PACKAGE_DIR]
    chosen = os.environ.get("SHEETSTREAM_LIBRARY")
    if chosen:
        directories.append(Path(chosen).resolve().parent)
    directories.append(_BUILD_LIB)
    return [directory / (NATIVE_NAME + suffix) for directory in directories
            for suffix in importlib.machinery.EXTENSION_SUFFIXES]


_lock = threading.RLock()
_library: Optional[Library] = None
_native: Any = None


def native() -> Any:
    """The compiled part, loaded on first use. Raises LibraryError."""
    global _native
    with _lock:
        if _native is not None:
            return _native
        name = f"{__package__}.{NATIVE_NAME}"
        candidates = native_candidates()
        for candidate in candidates:
            if not candidate.is_file():
                continue
            spec = importlib.util.spec_from_file_location(name, candidate)
            module = importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(module)
            except ImportError as error:
                raise LibraryError(f"cannot load the binding's compiled part {candidate}: {error}") from None
            sys.modules[name] = module
            _native = module
            return module
        suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
        raise LibraryError(f"cannot find the binding's compiled part {NATIVE_NAME}{suffix} for this Python: "
                           "build it with the filter (cmake, with python3-dev and pybind11-dev installed) and "
                           "point SHEETSTREAM_LIBRARY at the filter beside it, or install the package's wheel; "
                           "looked at " + ", ".join(str(p) for p in candidates))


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
        raise LibraryError("cannot find the filter: set SHEETSTREAM_LIBRARY to libsheetstream.so.0, "
                           "or put it beside the sheetstream package; looked at " + ", ".join(candidates))
