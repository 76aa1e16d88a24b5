"""The package's build backend: stdlib only, so building or installing
needs no network and no other build tool.

Why not setuptools: pip builds in an isolated environment into which it
installs the backend named in pyproject.toml from the package index; with
no network that fails (setuptools is there for the interpreters here, but
the isolated environment cannot see it), and ``pip install ./python`` must
work offline. A backend in the tree with no requirements is the one kind
that pip runs without fetching anything. Nothing is compiled here either:
the compiled part is built with the filter by CMake, and the wheel takes
both from the build tree.

A wheel holds the package and, when a filter is found at build time
(``SHEETSTREAM_LIBRARY``, or the build tree's ``build/lib``), the filter,
its utility library and the compiled part built for this interpreter
beside the package, each under the name the others load it by (the
filter's soname, and the soname it needs, which it finds through its
``$ORIGIN`` run path); the wheel is then tagged for this interpreter and
platform, otherwise it is pure Python and finds them at run time.

The version is the tree's, from the VERSION file at its top (an sdist
carries a copy).
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "sheetstream"
NAME = "sheetstream"


FILTER_NAME = "libsheetstream.so.0"
HOSTUTIL_NAME = "libsheetstream-hostutil.so.0"
LICENSE = "MIT"


def _version() -> str:
    for candidate in (ROOT / "VERSION", ROOT.parent / "VERSION"):
        if candidate.is_file():
            return candidate.read_text(encoding="ascii").strip()
    raise RuntimeError("no VERSION file beside python/ or in the sdist")


def _license_file():
    for candidate in (ROOT / "LICENSE", ROOT.parent / "LICENSE"):
        if candidate.is_file():
            return candidate
    return None


def _libraries() -> list:
    """(name in the wheel, path) of each library to take in."""
    chosen = os.environ.get("SHEETSTREAM_LIBRARY")
    filter_path = Path(chosen) if chosen else ROOT.parent / "build" / "lib" / FILTER_NAME
    if not filter_path.is_file():
        return []
    native = "_native" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so")
    found = [(FILTER_NAME, filter_path)]
    for name in (HOSTUTIL_NAME, native):
        beside = filter_path.with_name(name)
        if beside.is_file():
            found.append((name, beside))
    return found


def _tag(libraries: list) -> str:
    """py3-none-any for the package alone; with the compiled part, this
    interpreter's tags, since the part was built for it alone."""
    if not libraries:
        return "py3-none-any"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if not any(name.startswith("_native") for name, _ in libraries):
        return "py3-none-" + platform
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    return f"cp{version}-cp{version}-{platform}"


def _metadata() -> str:
    return "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {_version()}",
        "Summary: Text and document properties of SpreadsheetML 2003 workbooks, over the sheetstream filter",
        "Requires-Python: >=3.9",
        f"License: {LICENSE}",
        "Classifier: License :: OSI Approved :: MIT License",
        "",
    ])


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    libraries = _libraries()
    tag = _tag(libraries)
    dist_info = f"{NAME}-{version}.dist-info"
    files = [(f"{NAME}/{path.name}", path.read_bytes())
             for path in sorted(PACKAGE.iterdir()) if path.suffix in (".py", ".typed")]
    files += [(f"{NAME}/{name}", path.read_bytes()) for name, path in libraries]
    files.append((f"{dist_info}/METADATA", _metadata().encode("utf-8")))
    license_file = _license_file()
    if license_file is not None:
        files.append((f"{dist_info}/LICENSE", license_file.read_bytes()))
    wheel_text = f"Wheel-Version: 1.0\nGenerator: sheetstream_build\nRoot-Is-Purelib: {'false' if libraries else 'true'}\nTag: {tag}\n"
    files.append((f"{dist_info}/WHEEL", wheel_text.encode("utf-8")))
    record = [_record_line(name, data) for name, data in files] + [f"{dist_info}/RECORD,,"]
    files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))

    wheel_name = f"{NAME}-{version}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            # Shared libraries keep their execute bits.
            library = name.endswith(".so") or ".so." in name
            info.external_attr = (0o755 if library else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    base = f"{NAME}-{version}"
    sdist_name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz") as sdist:
        for path in [ROOT / "pyproject.toml", ROOT / "README.md", ROOT / "_build" / "sheetstream_build.py",
                     *sorted(p for p in PACKAGE.iterdir() if p.suffix in (".py", ".typed"))]:
            if path.exists():
                sdist.add(path, arcname=f"{base}/{path.relative_to(ROOT)}")
        # VERSION and LICENSE live at the top of the tree, above python/.
        for path in (ROOT.parent / "VERSION", _license_file()):
            if path is not None and path.is_file() and path.parent != ROOT:
                sdist.add(path, arcname=f"{base}/{path.name}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode("utf-8")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return sdist_name
