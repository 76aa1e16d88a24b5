"""The in-tree build backend: its wheel holds the package and the filter
beside it, its RECORD matches what it holds, and the package unpacked
from it finds that filter with no environment to point at it."""

from __future__ import annotations

import base64
import hashlib
import importlib.util
import os
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

import support
from support import SAMPLE

BACKEND = support.SOURCE_DIR / "python" / "_build" / "sheetstream_build.py"


def sheetstream_version():
    return (support.SOURCE_DIR / "VERSION").read_text(encoding="ascii").strip()


def load_backend():
    spec = importlib.util.spec_from_file_location("sheetstream_build", BACKEND)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Wheel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory(prefix="sheetstream-wheel-")
        cls.directory = Path(cls.temporary.name)
        # The backend takes the filter SHEETSTREAM_LIBRARY names: this build's.
        cls.wheel = cls.directory / load_backend().build_wheel(str(cls.directory))

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def test_holds_the_package_and_the_filter(self):
        with zipfile.ZipFile(self.wheel) as wheel:
            names = set(wheel.namelist())
        native = "sheetstream/_native" + sysconfig.get_config_var("EXT_SUFFIX")
        for name in ("sheetstream/__init__.py", "sheetstream/_host.py", "sheetstream/py.typed",
                     "sheetstream/libsheetstream.so.0", "sheetstream/libsheetstream-hostutil.so.0", native,
                     "sheetstream-%s.dist-info/LICENSE" % sheetstream_version()):
            with self.subTest(name):
                self.assertIn(name, names)
        # The compiled part serves this interpreter alone, so the wheel says so.
        version = f"{sys.version_info.major}{sys.version_info.minor}"
        self.assertIn(f"-cp{version}-cp{version}-", self.wheel.name)

    def test_carries_the_tree_version_and_licence(self):
        version = sheetstream_version()
        self.assertTrue(self.wheel.name.startswith(f"sheetstream-{version}-"), self.wheel.name)
        with zipfile.ZipFile(self.wheel) as wheel:
            metadata = wheel.read(f"sheetstream-{version}.dist-info/METADATA").decode("utf-8").splitlines()
            # The libraries load one another by soname: the filter's own, and
            # the utility library's, which it finds through $ORIGIN.
            for name in ("sheetstream/libsheetstream.so.0", "sheetstream/libsheetstream-hostutil.so.0"):
                with self.subTest(name):
                    self.assertEqual(wheel.getinfo(name).external_attr >> 16, 0o755)
        self.assertIn(f"Version: {version}", metadata)
        self.assertIn("License: MIT", metadata)

    def test_record_matches_the_contents(self):
        with zipfile.ZipFile(self.wheel) as wheel:
            record_name = next(n for n in wheel.namelist() if n.endswith(".dist-info/RECORD"))
            rows = [line.split(",") for line in wheel.read(record_name).decode("utf-8").splitlines()]
            self.assertEqual({row[0] for row in rows}, set(wheel.namelist()))
            for name, digest, size in rows:
                if name == record_name:
                    continue
                with self.subTest(name):
                    data = wheel.read(name)
                    expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                    self.assertEqual(digest, "sha256=" + expected)
                    self.assertEqual(int(size), len(data))

    def test_unpacked_package_finds_its_own_filter(self):
        target = self.directory / "site"
        with zipfile.ZipFile(self.wheel) as wheel:
            wheel.extractall(target)
        env = {key: value for key, value in os.environ.items() if key not in ("SHEETSTREAM_LIBRARY", "PYTHONPATH")}
        env["PYTHONPATH"] = str(target)
        code = ("import sheetstream\n"
                "print(sheetstream.load_library().path)\n"
                f"print(sheetstream.read({str(SAMPLE)!r}).properties['title'])\n")
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                                cwd=str(self.directory))
        self.assertEqual(result.returncode, 0, result.stderr)
        library, title = result.stdout.splitlines()
        self.assertEqual(Path(library).parent, target / "sheetstream")
        self.assertEqual(title, "Quarterly sales")


class SourceTree(unittest.TestCase):
    def test_never_looks_outside_the_tree_for_a_filter(self):
        # An installed sheetstream (the Debian package, an install prefix)
        # must not stand in for this tree's build when the tests run.
        env = {key: value for key, value in os.environ.items() if key != "SHEETSTREAM_LIBRARY"}
        env["PYTHONPATH"] = str(support.SOURCE_DIR / "python")
        code = "from sheetstream import _library\nprint('\\n'.join(_library.candidate_paths()))\n"
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                                cwd=tempfile.gettempdir())
        self.assertEqual(result.returncode, 0, result.stderr)
        paths = result.stdout.splitlines()
        self.assertTrue(paths)
        for path in paths:
            with self.subTest(path):
                self.assertTrue(Path(path).resolve().is_relative_to(support.SOURCE_DIR.resolve()), path)
                self.assertTrue(path.endswith("/libsheetstream.so.0"), path)


class Sdist(unittest.TestCase):
    def test_builds_a_wheel_of_the_tree_version_on_its_own(self):
        # VERSION and LICENSE sit above python/ in the tree; an sdist must
        # carry them, or a wheel built from it has no version.
        with tempfile.TemporaryDirectory(prefix="sheetstream-sdist-") as directory:
            directory = Path(directory)
            name = load_backend().build_sdist(str(directory))
            with tarfile.open(directory / name) as sdist:
                sdist.extractall(directory)
            unpacked = directory / name[:-len(".tar.gz")]
            self.assertEqual((unpacked / "VERSION").read_text(encoding="ascii").strip(), sheetstream_version())
            self.assertTrue((unpacked / "LICENSE").is_file())
            code = ("import importlib.util, sys\n"
                    "spec = importlib.util.spec_from_file_location('backend', '_build/sheetstream_build.py')\n"
                    "backend = importlib.util.module_from_spec(spec)\n"
                    "spec.loader.exec_module(backend)\n"
                    "print(backend.build_wheel(sys.argv[1]))\n")
            env = {key: value for key, value in os.environ.items() if key != "SHEETSTREAM_LIBRARY"}
            result = subprocess.run([sys.executable, "-c", code, str(directory)], capture_output=True, text=True,
                                    cwd=str(unpacked), env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.strip(), f"sheetstream-{sheetstream_version()}-py3-none-any.whl")


if __name__ == "__main__":
    unittest.main()
