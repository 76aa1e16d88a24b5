#!/usr/bin/env python3
"""Text and properties of many workbooks on a Dask cluster, as JSON lines.

Reads workbooks, directories (their workbooks, recursively, in sorted
order) and list files of paths, converts every workbook with the sheetstream
Python binding on the cluster's workers (``sheetstream.dask.write_jsonl``;
this script only starts the cluster and reads the command line), and writes
one JSON line per workbook in input order: exactly the lines
``sheetstream --jsonl`` prints for the same list, failures as error records,
nothing dropped. A summary (files, bytes, MB/s, failures) goes to standard
error. A named path that does not exist is told on standard error and exits
3 after its record, as the CLI does; inputs that hold no workbook exit 2.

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
one in input order (1 for a batch whose task failed on the cluster).
"""

from __future__ import annotations

import argparse
import os
import sys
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

# A run that cannot start for want of Dask, or whose workers cannot load
# the binding, exits with the code a failed task gives its files.
NO_DASK_EXIT_CODE = 1
# The CLI's codes for a path that does not exist and for no input.
NOT_FOUND_EXIT_CODE = 3
USAGE_EXIT_CODE = 2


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
    import sheetstream.dask as ssd

    client, cluster = make_client(args)
    try:
        try:
            client.run(ssd.prepare_worker)
        except Exception as error:
            print(f"dask_batch: a worker cannot load sheetstream: {type(error).__name__}: {error}", file=sys.stderr)
            return NO_DASK_EXIT_CODE
        # A LocalCluster's workers share this machine's files, so their
        # lines come through part files rather than the scheduler.
        summary = ssd.write_jsonl(paths, out, client, sheet_text=not args.properties, force=args.force,
                                  batch=args.batch, retries=args.retries, output_dir=args.output_dir,
                                  spool=cluster is not None)
    finally:
        # Shutting the cluster down is not the conversion's time.
        client.close()
        if cluster is not None:
            cluster.close()
    if not args.quiet:
        print(f"dask_batch: {summary.files} files, {summary.bytes / 1e6:.1f} MB in {summary.seconds:.1f} s, "
              f"{summary.bytes / 1e6 / summary.seconds:.1f} MB/s, {summary.failures} failed", file=sys.stderr)
    return summary.exit_code


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Convert many workbooks on a Dask cluster into JSON lines, "
                                                 "as sheetstream --jsonl would.")
    parser.add_argument("input", nargs="*", help="workbooks, or directories of them")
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

    import sheetstream.dask as ssd

    if not args.input and args.files_from is None:
        print("dask_batch: no input: name a directory or a FILE, or --files-from LIST", file=sys.stderr)
        return USAGE_EXIT_CODE
    # A named path that does not exist is told at once, as the CLI tells
    # it; it still gets its record, so the output has a line for it.
    for path in args.input:
        if not os.path.lexists(path):
            print(f"dask_batch: {path}: no such file", file=sys.stderr)
    paths = ssd.find_workbooks(args.input, args.glob)
    if args.files_from:
        try:
            paths += read_path_list(args.files_from)
        except OSError as error:
            print(f"dask_batch: cannot read the list {args.files_from}: {error.strerror}", file=sys.stderr)
            return NOT_FOUND_EXIT_CODE
    if not paths:
        named = [*args.input, *([args.files_from] if args.files_from else [])]
        print(f"dask_batch: no input: no workbooks ({args.glob}) in {', '.join(named)}", file=sys.stderr)
        return USAGE_EXIT_CODE
    if args.output_dir and args.output != "-":
        parser.error("give -o or --output-dir, not both")
    # The lines are UTF-8 whatever the locale, as the CLI's are.
    out = sys.stdout.buffer if args.output == "-" else open(args.output, "wb")
    try:
        return run(args, paths, out)
    finally:
        if out is not sys.stdout.buffer:
            out.close()


if __name__ == "__main__":
    sys.exit(main())
