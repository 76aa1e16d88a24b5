"""sheetstream.dask on a real cluster: a scheduler and two workers, each
its own process (``dask-scheduler``, ``dask-worker``) on 127.0.0.1, and a
worker stopped while it is part way through a batch. Every path's line must
still arrive once and in input order, equal to ``sheetstream --jsonl`` on
the same list, through the example (``write_jsonl``) and through the bag of
records; the frame of cells must hold what ``--tsv`` prints. The inputs the
module refuses or reads as themselves are checked without a cluster.

Runs under an interpreter that has Dask's distributed scheduler (Debian's
is for /usr/bin/python3) and skips when there is none. Every process it
starts is stopped in its clean-up, whatever failed; the scheduler's idle
timeout and the workers' death timeout end them even if this process is
killed.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import support
from support import FIXTURES, SAMPLE

import sheetstream

try:
    import distributed
    import sheetstream.dask as ssd
except ImportError:
    distributed = None

EXAMPLE = support.SOURCE_DIR / "examples" / "dask_batch.py"
# Every wait has a bound, so a cluster that misbehaves fails the test in
# seconds instead of hanging until CTest's timeout.
START_TIMEOUT = 30
RUN_TIMEOUT = 60
STOP_TIMEOUT = 10

# Loaded into the worker that is to be stopped: the second workbook it
# starts converting leaves a mark and waits, so the test stops the worker
# with one workbook of its batch done and the rest not, and knows it did.
STALL_PRELOAD = '''
import os, time
import sheetstream

mark = os.environ["SHEETSTREAM_TEST_STALL_MARK"]
started = [0]

def stalling(read):
    def wrapper(*args, **kwargs):
        started[0] += 1
        if started[0] == 2:
            with open(mark + ".tmp", "w") as out:
                out.write(str(os.getpid()))
            os.replace(mark + ".tmp", mark)
            time.sleep(120)
        return read(*args, **kwargs)
    return wrapper

sheetstream.read_jsonl = stalling(sheetstream.read_jsonl)
sheetstream.read_record = stalling(sheetstream.read_record)
'''


def dask_command(name: str) -> str:
    """dask-scheduler or dask-worker beside the interpreter that runs this."""
    for directory in (os.path.dirname(sys.executable), "/usr/bin"):
        candidate = os.path.join(directory, name)
        if os.access(candidate, os.X_OK):
            return candidate
    raise unittest.SkipTest(f"no {name} (Debian: python3-distributed)")


@unittest.skipIf(distributed is None, f"{sys.executable} has no Dask distributed scheduler "
                                      "(Debian: python3-dask python3-distributed, for /usr/bin/python3)")
class DaskCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_cli()
        cls.temporary = tempfile.TemporaryDirectory(prefix="sheetstream-dask-cluster-")
        cls.root = Path(cls.temporary.name)
        cls.processes = []
        cls.stopped = set()
        try:
            cls.make_inputs()
            cls.start_cluster()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_inputs(cls):
        generated = cls.root / "generated"
        generated.mkdir()
        for size, seed in (("60K", 1), ("200K", 2), ("500K", 3)):
            subprocess.run([sys.executable, str(support.GENERATOR), "--size", size, "--seed", str(seed),
                            "-o", str(generated / f"generated-{seed}.xml")], check=True, timeout=RUN_TIMEOUT)
        try:
            corpus = [str(p) for p in support.corpus_files()[:8]]
        except unittest.SkipTest:
            corpus = []
        # The module's inputs: a directory among them would stand for its
        # workbooks, so only the example's list holds one (as the CLI's would).
        cls.paths = ([str(SAMPLE)] + [str(p) for p in sorted(FIXTURES.glob("*.xml"))] + corpus
                     + [str(p) for p in sorted(generated.glob("*.xml"))] + [str(cls.root / "missing.xml")])
        cls.list_file = cls.write_list("paths.txt", cls.paths)
        cls.expected = support.run_cli("--jsonl", "--files-from", str(cls.list_file))
        cls.example_paths = cls.paths + [str(cls.root)]
        cls.example_list_file = cls.write_list("example-paths.txt", cls.example_paths)
        cls.example_expected = support.run_cli("--jsonl", "--files-from", str(cls.example_list_file))
        (cls.root / "stall.py").write_text(STALL_PRELOAD)
        cls.environment = {**os.environ, "SHEETSTREAM_LIBRARY": support.LIBRARY,
                           "PYTHONPATH": str(support.SOURCE_DIR / "python")}

    @classmethod
    def write_list(cls, name, paths):
        path = cls.root / name
        path.write_text("".join(p + "\n" for p in paths), encoding="utf-8")
        return path

    @classmethod
    def spawn(cls, *command, env=None):
        # A session of its own, so that stopping it takes every child too.
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=env or cls.environment, cwd=cls.root, start_new_session=True)
        cls.processes.append(process)
        return process

    @classmethod
    def start_cluster(cls):
        # Port 0 everywhere: the system picks free ports, and the scheduler
        # file says which one the scheduler got.
        cls.scheduler_file = cls.root / "scheduler.json"
        cls.spawn(dask_command("dask-scheduler"), "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                  "--no-show", "--idle-timeout", "120s", "--scheduler-file", str(cls.scheduler_file))
        deadline = time.monotonic() + START_TIMEOUT
        while not cls.scheduler_file.exists():
            cls.check_alive()
            if time.monotonic() > deadline:
                raise AssertionError("the scheduler did not start")
            time.sleep(0.05)
        while True:  # written in more than one step
            try:
                cls.address = json.loads(cls.scheduler_file.read_text())["address"]
                break
            except (ValueError, KeyError):
                time.sleep(0.05)
        cls.steady = cls.start_worker("steady")
        cls.client = distributed.Client(cls.address, timeout=START_TIMEOUT)

    @classmethod
    def start_worker(cls, name, stall_mark=None):
        env = dict(cls.environment)
        arguments = []
        if stall_mark is not None:
            env["SHEETSTREAM_TEST_STALL_MARK"] = str(stall_mark)
            arguments = ["--preload", str(cls.root / "stall.py")]
        # No nanny: a stopped worker must stay stopped, not come back.
        return cls.spawn(dask_command("dask-worker"), cls.address, "--name", name, "--nthreads", "1",
                         "--no-nanny", "--no-dashboard", "--host", "127.0.0.1", "--death-timeout", "20s",
                         "--local-directory", str(cls.root / "workers"), *arguments, env=env)

    @classmethod
    def check_alive(cls):
        for process in cls.processes:
            if process.poll() is not None and process.pid not in cls.stopped:
                raise AssertionError(f"{process.args[0]} ended with {process.returncode}: "
                                     + process.stderr.read().decode("utf-8", "replace")[-2000:])

    @classmethod
    def tearDownClass(cls):
        client = getattr(cls, "client", None)
        if client is not None:
            client.close(timeout=STOP_TIMEOUT)
        for process in cls.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT
        for process in cls.processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=STOP_TIMEOUT)
            process.stderr.close()
        cls.temporary.cleanup()

    def wait_for_workers(self, count):
        deadline = time.monotonic() + START_TIMEOUT
        while len(self.client.scheduler_info()["workers"]) != count:
            self.check_alive()
            self.assertLess(time.monotonic(), deadline, f"{count} workers did not join")
            time.sleep(0.05)

    def stop_when_stalled(self, mark, victim, running):
        """Waits for the victim's mark, then stops the victim as a lost
        machine stops: at once, with nothing sent."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while not mark.exists():
            self.assertIsNone(running.poll() if running is not None else None,
                              "the run ended before the worker to be stopped began its second workbook")
            self.assertLess(time.monotonic(), deadline, "the worker to be stopped got no batch")
            time.sleep(0.02)
        self.assertEqual(int(mark.read_text()), victim.pid)
        self.stopped.add(victim.pid)
        os.killpg(victim.pid, signal.SIGKILL)
        victim.wait(timeout=STOP_TIMEOUT)

    def with_victim(self, name):
        mark = self.root / f"{name}.stalled"
        victim = self.start_worker(name, stall_mark=mark)
        self.wait_for_workers(2)
        return mark, victim

    def test_example_lines_survive_a_lost_worker(self):
        mark, victim = self.with_victim("victim-example")
        output = self.root / "example.jsonl"
        command = [sys.executable, str(EXAMPLE), "--scheduler", self.address, "--files-from", str(self.example_list_file),
                   "--batch", "3", "-o", str(output)]
        running = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=self.environment, start_new_session=True)
        try:
            self.stop_when_stalled(mark, victim, running)
            _, stderr = running.communicate(timeout=RUN_TIMEOUT)
        finally:
            if running.poll() is None:
                os.killpg(running.pid, signal.SIGKILL)
                running.communicate(timeout=STOP_TIMEOUT)
        message = stderr.decode("utf-8", "replace")
        self.assertEqual(running.returncode, self.example_expected.returncode, message)
        self.assertNotEqual(self.example_expected.returncode, 0, "the list holds failing inputs")
        got = output.read_bytes().splitlines(keepends=True)
        want = self.example_expected.stdout.splitlines(keepends=True)
        self.assertEqual(len(got), len(self.example_paths))
        for path, got_line, want_line in zip(self.example_paths, got, want):
            with self.subTest(Path(path).name):
                self.assertEqual(got_line, want_line)
        self.assertIn(f"dask_batch: {len(self.example_paths)} files", message)

    def test_bag_of_records_survives_a_lost_worker(self):
        mark, victim = self.with_victim("victim-bag")
        records = ssd.records(self.paths, partition_size=3)
        future = self.client.compute(records)
        self.stop_when_stalled(mark, victim, None)
        got = future.result(timeout=RUN_TIMEOUT)
        lines = [(sheetstream.dumps(record) + "\n").encode("utf-8", "surrogateescape") for record in got]
        self.assertEqual(len(lines), len(self.paths))
        for path, got_line, want_line in zip(self.paths, lines, self.expected.stdout.splitlines(keepends=True)):
            with self.subTest(Path(path).name):
                self.assertEqual(got_line, want_line)

    def test_lines_bag_and_properties_only(self):
        got = b"".join(ssd.jsonl_lines(self.paths, sheet_text=False).compute(scheduler=self.client.get))
        self.assertEqual(got, support.run_cli("-p", "--jsonl", "--files-from", str(self.list_file)).stdout)

    def test_frame_of_cells_is_the_tsv_cells(self):
        frame = ssd.cells(self.paths, partition_size=4).compute(scheduler=self.client.get)
        self.assertEqual(list(frame.columns), list(ssd.CELL_COLUMNS))
        tsv = support.run_cli("--tsv", "--files-from", str(self.list_file)).stdout.decode("utf-8", "surrogateescape")
        want = []
        for line in tsv.splitlines():
            file, sheet, kind, ordinal, text = line.split("\t", 4)
            if kind == "cell":
                want.append((file, sheet, int(ordinal), text))
        # --tsv escapes controls and backslashes; the frame holds raw text.
        got = [(escape_like_tsv(f), escape_like_tsv(s), o, escape_like_tsv(t))
               for f, s, o, t in frame.itertuples(index=False)]
        self.assertGreater(len(want), 1000)
        self.assertEqual(got, want)


def escape_like_tsv(text: str) -> str:
    out = []
    for char in text:
        code = ord(char)
        if char == "\\":
            out.append("\\\\")
        elif char == "\n":
            out.append("\\n")
        elif char == "\r":
            out.append("\\r")
        elif char == "\t":
            out.append("\\t")
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02X}")
        else:
            out.append(char)
    return "".join(out)


@unittest.skipIf(distributed is None, f"{sys.executable} has no Dask distributed scheduler")
class NamedInputs(unittest.TestCase):
    """What a named input stands for, and the example's answers to inputs
    that are not there or hold no workbook; no cluster is started."""

    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="sheetstream-dask-inputs-")
        self.addCleanup(self.temporary.cleanup)
        self.root = Path(self.temporary.name)

    def test_what_each_input_stands_for(self):
        books = self.root / "books"
        (books / "b").mkdir(parents=True)
        (books / "empty").mkdir()
        for name in ("b/2.xml", "a.xml", "b/1.xml", "notes.txt"):
            (books / name).write_bytes(SAMPLE.read_bytes())
        missing = str(self.root / "missing")
        cases = [
            ("a directory, recursively and sorted", books, [f"{books}/a.xml", f"{books}/b/1.xml", f"{books}/b/2.xml"]),
            ("a file is a list of one", books / "notes.txt", [f"{books}/notes.txt"]),
            ("a missing path is itself", missing, [missing]),
            ("an empty directory is nothing", books / "empty", []),
            ("a list keeps its order", [missing, str(books / "b"), str(SAMPLE)],
             [missing, f"{books}/b/1.xml", f"{books}/b/2.xml", str(SAMPLE)]),
        ]
        for name, inputs, want in cases:
            with self.subTest(name):
                self.assertEqual(ssd.find_workbooks(inputs), want)
        self.assertEqual(ssd.find_workbooks(books, "*.txt"), [f"{books}/notes.txt"])
        for make in (ssd.records, ssd.jsonl_lines, ssd.cells):
            with self.subTest(make.__name__), self.assertRaisesRegex(ValueError, "no workbooks"):
                make(books / "empty")

    def run_example(self, *arguments):
        env = {**os.environ, "SHEETSTREAM_LIBRARY": support.LIBRARY, "PYTHONPATH": str(support.SOURCE_DIR / "python")}
        return subprocess.run([sys.executable, str(EXAMPLE), "--workers", "1", "-q", *arguments],
                              capture_output=True, env=env, timeout=RUN_TIMEOUT)

    def test_example_answers_as_the_cli(self):
        empty = self.root / "empty"
        empty.mkdir()
        (self.root / "empty.txt").write_text("")
        missing = str(self.root / "no" / "such" / "dir")
        cases = [
            # name, arguments, exit code, what standard error holds, whether a record is written
            ("a path that does not exist", [missing], 3, f"dask_batch: {missing}: no such file", True),
            ("a directory without workbooks", [str(empty)], 2, f"no input: no workbooks (*.xml) in {empty}", False),
            ("an empty list", ["--files-from", str(self.root / "empty.txt")], 2, "no input", False),
            ("nothing named", [], 2, "dask_batch: no input", False),
        ]
        for name, arguments, code, message, record in cases:
            with self.subTest(name):
                result = self.run_example(*arguments)
                self.assertEqual(result.returncode, code, result.stderr.decode("utf-8", "replace"))
                self.assertIn(message, result.stderr.decode("utf-8", "replace"))
                if record:
                    self.assertEqual(result.stdout, support.run_cli("--jsonl", *arguments).stdout)
                else:
                    self.assertEqual(result.stdout, b"")
        result = self.run_example(str(SAMPLE))
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        self.assertEqual(result.stdout, support.run_cli("--jsonl", str(SAMPLE)).stdout)


if __name__ == "__main__":
    unittest.main()
