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
beside the package; the wheel is then tagged for this interpreter and
platform, otherwise it is pure Python and finds them at run time.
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


def _version() -> str:
    for line in (PACKAGE / "__init__.py").read_text(encoding="utf-8").splitlines():
        if line.startswith("__version__"):
            return line.split("=", 1)[1].strip().strip('"')
    raise RuntimeError("no __version__ in sheetstream/__init__.py")


def _libraries() -> list:
    chosen = os.environ.get("SHEETSTREAM_LIBRARY")
    filter_path = Path(chosen) if chosen else ROOT.parent / "build" / "lib" / "libsheetstream.so"
    if not filter_path.is_file():
        return []
    found = [filter_path]
    for name in ("libsheetstream-hostutil.so", "_native" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so")):
        beside = filter_path.with_name(name)
        if beside.is_file():
            found.append(beside)
    return found


def _tag(libraries: list) -> str:
    """py3-none-any for the package alone; with the compiled part, this
    interpreter's tags, since the part was built for it alone."""
    if not libraries:
        return "py3-none-any"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if not any(path.name.startswith("_native") for path in libraries):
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
    files += [(f"{NAME}/{path.name}", path.read_bytes()) for path in libraries]
    files.append((f"{dist_info}/METADATA", _metadata().encode("utf-8")))
    wheel_text = f"Wheel-Version: 1.0\nGenerator: sheetstream_build\nRoot-Is-Purelib: {'false' if libraries else 'true'}\nTag: {tag}\n"
    files.append((f"{dist_info}/WHEEL", wheel_text.encode("utf-8")))
    record = [_record_line(name, data) for name, data in files] + [f"{dist_info}/RECORD,,"]
    files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))

    wheel_name = f"{NAME}-{version}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            # Shared libraries keep their execute bits.
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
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
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode("utf-8")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return sdist_name
