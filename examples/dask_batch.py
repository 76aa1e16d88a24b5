#!/usr/bin/env python3
"""Text and properties of many workbooks on a Dask cluster, as JSON lines.

Reads a directory (its workbooks, recursively, in sorted order) or a list
file of paths, converts every workbook with the sheetstream Python binding
on the cluster's workers, and writes one JSON line per workbook in input
order: exactly the lines ``sheetstream --jsonl`` prints for the same list,
failures as error records, nothing dropped. A summary (files, bytes, MB/s,
failures) goes to standard error.

    examples/dask_batch.py data/ > all.jsonl                       # a LocalCluster
    examples/dask_batch.py --files-from paths.txt -o all.jsonl --workers 8
    examples/dask_batch.py --scheduler tcp://head:8786 --files-from paths.txt \\
        --output-dir /shared/out                                   # an existing cluster

With ``--output-dir`` every task writes its own part file beside the others
(``part-00000.jsonl``, ...; on storage all workers share) and nothing but
counts goes back to the client, so the client holds no output however many
files there are. Without it the client writes the lines, holding at most the
batches still in flight; on a LocalCluster they come through part files in
a temporary directory rather than through the scheduler's connections.

Every worker must be able to import ``sheetstream`` (and find
libsheetstream.so) and to read the paths as given; a LocalCluster started
here gets this checkout's package through PYTHONPATH. Exits 0 when every
workbook converted, otherwise with the CLI's exit code for the first failed
one in input order.
"""

from __future__ import annotations

import argparse
import fnmatch
import os
import shutil
import sys
import tempfile
import time
from collections import deque
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE_DIR = HERE.parent / "python"

try:
    import sheetstream
except ImportError:  # run from the source tree
    sys.path.insert(0, str(PACKAGE_DIR))
    import sheetstream

# Debian installs Dask for its own interpreter, which is often not the
# python3 found first on PATH (pyenv, conda, a virtual environment).
SYSTEM_PYTHON = "/usr/bin/python3"
INSTALL_HINT = ('install Dask for this interpreter with `{python} -m pip install "dask[distributed]"`, '
                "or on Debian `apt-get install python3-dask python3-distributed` and run the example "
                "with " + SYSTEM_PYTHON)
# Set when the example started itself again under the system interpreter,
# so that it never does so twice.
REEXEC_MARK = "SHEETSTREAM_DASK_REEXEC"

# The code a task that failed on the cluster (a worker lost, say) gives its
# files; the CLI uses 1 for no document kind, so it is free. A run that
# cannot start for want of Dask exits with it too.
TASK_FAILED_EXIT_CODE = 1
NO_DASK_EXIT_CODE = 1


def read_path_list(path: str) -> list:
    """One path a line, as the CLI's --files-from reads them: empty lines
    skipped, a trailing CR dropped, "-" for standard input."""
    stream = sys.stdin.buffer if path == "-" else open(path, "rb")
    with stream:
        lines = stream.read().decode("utf-8", "surrogateescape").split("\n")
    paths = []
    for line in lines:
        if line.endswith("\r"):
            line = line[:-1]
        if line:
            paths.append(line)
    return paths


def directory_paths(directory: str, pattern: str) -> list:
    """Every file under `directory` whose name matches `pattern`, sorted."""
    found = []
    for root, dirs, files in os.walk(directory):
        dirs.sort()
        for name in sorted(files):
            if fnmatch.fnmatch(name, pattern):
                found.append(os.path.join(root, name))
    return sorted(found)


def convert_batch(paths: list, sheet_text: bool, force: bool, part_path: str = None) -> dict:
    """Runs on a worker: the batch's JSON lines as one UTF-8 block, and its
    counts. With `part_path` the lines go to that file instead of back.

    One bytes object travels far cheaper than a list of strings: the
    scheduler's serializer sends it as a single frame without pickling it
    item by item."""
    lines = []
    byte_count = 0
    first_failure = 0
    failures = 0
    for path in paths:
        # The CLI's renderer writes the line as the filter reads: no Python
        # object per cell, so a worker converts at about the CLI's speed.
        line, exit_code = sheetstream.read_jsonl(path, sheet_text=sheet_text, force=force)
        lines.append(line)
        try:
            byte_count += os.stat(path).st_size
        except OSError:
            pass
        if exit_code:
            failures += 1
            first_failure = first_failure or exit_code
    result = {"files": len(paths), "bytes": byte_count, "failures": failures, "first_failure": first_failure}
    block = b"".join(lines)
    if part_path is None:
        result["block"] = block
    else:
        # Written whole under another name first, so a part file that exists
        # is complete even when a task is retried elsewhere.
        temporary = f"{part_path}.{os.getpid()}.tmp"
        with open(temporary, "wb") as out:
            out.write(block)
        os.replace(temporary, part_path)
    return result


def prepare_worker() -> str:
    """Runs on every worker before the first task: loads the binding and
    the filter, so a worker that cannot is named at once, and the first
    batches are not held up by loading."""
    return sheetstream.load_library().path


def task_failed_lines(paths: list, sheet_text: bool, error: BaseException) -> list:
    """Error records for a batch whose task failed on the cluster."""
    lines = []
    for path in paths:
        record = {"file": path, "properties": []}
        if sheet_text:
            record["sheets"] = []
        record["error"] = {"kind": "task-failed", "exit_code": TASK_FAILED_EXIT_CODE,
                           "message": f"the task converting it failed on the cluster: {type(error).__name__}: {error}"}
        lines.append(sheetstream.dumps(record) + "\n")
    return lines


def import_distributed():
    """Dask's distributed scheduler, or None when this interpreter has none."""
    try:
        import distributed
    except ImportError:
        return None
    return distributed


def system_python_has_dask() -> bool:
    if os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PYTHON) or not os.access(SYSTEM_PYTHON, os.X_OK):
        return False
    import subprocess
    check = subprocess.run([SYSTEM_PYTHON, "-c", "import dask, distributed"], capture_output=True)
    return check.returncode == 0


def batch_size(args, path_count: int, threads: int) -> int:
    """--batch, or by default enough tasks that every worker thread gets
    several: with fewer tasks than threads the rest idle, and with one task
    each a slow one holds up the end. Never more than 16 files a task."""
    if args.batch:
        return args.batch
    return max(1, min(16, -(-path_count // (4 * threads))))


def make_client(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # Workers are new processes: they find this checkout's package and the
    # filter through the environment they inherit.
    path = os.environ.get("PYTHONPATH", "")
    if str(PACKAGE_DIR) not in path.split(os.pathsep):
        os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (str(PACKAGE_DIR), path) if p)
    os.environ.setdefault("SHEETSTREAM_LIBRARY", sheetstream.load_library().path)
    # Processes, one thread each: every worker converts with its own
    # interpreter, so no interpreter lock is shared between them. The client
    # keeps only a window of batches in flight, so the scheduler may hand
    # each worker its share at once instead of one task per round trip,
    # which leaves a worker idle between two batches.
    import dask
    dask.config.set({"distributed.scheduler.worker-saturation": float("inf")})
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def run(args, paths: list, out) -> int:
    from distributed import as_completed

    client, cluster = make_client(args)
    try:
        client.run(prepare_worker)
    except Exception as error:
        client.close()
        if cluster is not None:
            cluster.close()
        print(f"dask_batch: a worker cannot load sheetstream: {type(error).__name__}: {error}", file=sys.stderr)
        return TASK_FAILED_EXIT_CODE
    threads = sum(client.nthreads().values()) or 1
    batch = batch_size(args, len(paths), threads)
    batches = [paths[i:i + batch] for i in range(0, len(paths), batch)]
    if args.output_dir:
        os.makedirs(args.output_dir, exist_ok=True)
    # A LocalCluster's workers share this machine's files, so their lines
    # need not travel through the scheduler's connections, which pass a few
    # hundred MB/s and would be the limit: each task writes a part file into
    # a spool directory and the client copies it into the output.
    spool = tempfile.mkdtemp(prefix="dask_batch-") if cluster is not None and not args.output_dir else None
    # Names that sort in input order, so `cat DIR/part-*.jsonl` is the whole output.
    width = max(5, len(str(len(batches) - 1)))
    part_dir = args.output_dir or spool
    part_paths = [os.path.join(part_dir, f"part-{index:0{width}d}.jsonl") if part_dir else None
                  for index in range(len(batches))]
    totals = {"files": 0, "bytes": 0, "failures": 0}
    first_failure = {}
    started = time.monotonic()
    try:
        window = max(2 * threads, 4)  # batches in flight: enough to keep every worker busy
        pending = deque(range(len(batches)))
        futures = {}
        done = {}
        next_to_write = 0
        running = as_completed()

        def submit_more():
            while pending and len(futures) < window:
                index = pending.popleft()
                future = client.submit(convert_batch, batches[index], not args.properties, args.force,
                                       part_paths[index], retries=args.retries, pure=False)
                futures[future] = index
                running.add(future)

        submit_more()
        for future in running:
            index = futures.pop(future)
            try:
                result = future.result()
            except Exception as error:  # the task itself failed: every file gets a record
                lines = task_failed_lines(batches[index], not args.properties, error)
                block = "".join(lines).encode("utf-8", "surrogateescape")
                result = {"files": len(lines), "bytes": 0, "failures": len(lines),
                          "first_failure": TASK_FAILED_EXIT_CODE, "block": block}
                if part_paths[index]:
                    with open(part_paths[index], "wb") as part:
                        part.write(block)
                    result.pop("block")
            future.release()
            done[index] = result
            # Output in input order: a finished batch waits for those before it.
            while next_to_write in done:
                result = done.pop(next_to_write)
                if "block" in result:
                    out.write(result["block"])
                elif spool:
                    with open(part_paths[next_to_write], "rb") as part:
                        shutil.copyfileobj(part, out, 1 << 20)
                    os.unlink(part_paths[next_to_write])
                for key in totals:
                    totals[key] += result[key]
                if result["first_failure"]:
                    first_failure.setdefault("code", result["first_failure"])
                next_to_write += 1
            submit_more()
        out.flush()
        # Shutting the cluster down is not the conversion's time.
        seconds = max(time.monotonic() - started, 1e-9)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
        if spool:
            shutil.rmtree(spool, ignore_errors=True)

    if not args.quiet:
        print(f"dask_batch: {totals['files']} files, {totals['bytes'] / 1e6:.1f} MB in {seconds:.1f} s, "
              f"{totals['bytes'] / 1e6 / seconds:.1f} MB/s, {totals['failures']} failed", file=sys.stderr)
    return first_failure.get("code", 0)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Convert many workbooks on a Dask cluster into JSON lines, "
                                                 "as sheetstream --jsonl would.")
    parser.add_argument("input", nargs="?", help="a directory of workbooks")
    parser.add_argument("--files-from", metavar="LIST", help="read the paths from LIST, one a line (- for stdin)")
    parser.add_argument("--glob", default="*.xml", help="names to take from a directory (default: *.xml)")
    parser.add_argument("-o", "--output", default="-", help="where the JSON lines go (default: standard output)")
    parser.add_argument("--output-dir", metavar="DIR",
                        help="let each task write its part file into DIR (shared by all workers) instead")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=None, help="LocalCluster worker processes (default: one per core)")
    parser.add_argument("--batch", type=int, default=None,
                        help="workbooks per task (default: about four tasks per worker, at most 16 files each)")
    parser.add_argument("--retries", type=int, default=2, help="times a task is retried on a lost worker (default: 2)")
    parser.add_argument("-p", "--properties", action="store_true", help="only the document properties")
    parser.add_argument("--force", action="store_true", help="hand every file to the filter, also one that is no workbook")
    parser.add_argument("-q", "--quiet", action="store_true", help="no summary")
    args = parser.parse_args(argv)
    if (args.input is None) == (args.files_from is None):
        parser.error("give a directory or --files-from LIST")
    if args.batch is not None and args.batch < 1:
        parser.error("--batch must be at least 1")
    if import_distributed() is None:
        if system_python_has_dask() and not os.environ.get(REEXEC_MARK):
            if not args.quiet:
                print(f"dask_batch: {sys.executable} has no Dask; running under {SYSTEM_PYTHON}, which has it",
                      file=sys.stderr)
            os.environ[REEXEC_MARK] = "1"
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__), *(sys.argv[1:] if argv is None else argv)])
        print(f"dask_batch: {sys.executable} cannot import Dask's distributed scheduler: "
              + INSTALL_HINT.format(python=sys.executable), file=sys.stderr)
        return NO_DASK_EXIT_CODE

    try:
        paths = read_path_list(args.files_from) if args.files_from else directory_paths(args.input, args.glob)
    except OSError as error:
        print(f"dask_batch: cannot read the list {args.files_from}: {error.strerror}", file=sys.stderr)
        return 3
    if args.output_dir and args.output != "-":
        parser.error("give -o or --output-dir, not both")
    # The lines are UTF-8 whatever the locale, as the CLI's are.
    out = sys.stdout.buffer if args.output == "-" else open(args.output, "wb")
    try:
        if not paths:
            return 0
        return run(args, paths, out)
    finally:
        if out is not sys.stdout.buffer:
            out.close()


if __name__ == "__main__":
    sys.exit(main())
