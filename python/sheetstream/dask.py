"""Many workbooks on a Dask cluster: a bag of records, a frame of cells,
and the ``sheetstream --jsonl`` lines of a whole list in input order.

    >>> import sheetstream.dask as ssd
    >>> records = ssd.records("data/")               # dask.bag of dicts
    >>> failed = records.filter(lambda r: "error" in r).pluck("file").compute()
    >>> cells = ssd.cells(["a.xml", "b.xml"])        # dask.dataframe
    >>> with open("all.jsonl", "wb") as out:
    ...     summary = ssd.write_jsonl(ssd.find_workbooks("data/"), out, client)

A named input is a directory (its workbooks, recursively, sorted) or
anything else, which is read as itself: a file is a list of one, and a
path that does not exist gives its not-found record like the CLI's. Every
path gives exactly one record; a workbook that fails gives its error
record, never an exception, so one bad file does not fail its partition.

The workers must be able to import this package and find the filter
(``SHEETSTREAM_LIBRARY``, or beside the package), and read the paths as
given. Needs Dask; the frame needs pandas too, and ``write_jsonl`` the
distributed scheduler.
"""

from __future__ import annotations

import fnmatch
import os
import shutil
import tempfile
import time
from collections import deque
from dataclasses import dataclass
from typing import BinaryIO, Iterable, Optional, Union

try:
    import dask  # noqa: F401  (imported for the message below when it is absent)
except ImportError as error:  # pragma: no cover - depends on the interpreter
    raise ImportError("sheetstream.dask needs Dask: `python3 -m pip install \"dask[distributed]\"`, or on Debian "
                      "`apt-get install python3-dask python3-distributed` for /usr/bin/python3") from error

import sheetstream

__all__ = ["find_workbooks", "records", "jsonl_lines", "cells", "write_jsonl", "batch_size", "Summary",
           "DEFAULT_PATTERN", "TASK_FAILED_EXIT_CODE", "CELL_COLUMNS"]

PathLike = Union[str, "os.PathLike[str]"]
DEFAULT_PATTERN = "*.xml"

# The code a task that failed on the cluster (its worker lost more often
# than it may be retried) gives its files; the CLI uses 1 for no document
# kind, so it is free.
TASK_FAILED_EXIT_CODE = 1

CELL_COLUMNS = ("file", "sheet", "ordinal", "text")


def _inputs(inputs: Union[PathLike, Iterable[PathLike]]) -> list:
    if isinstance(inputs, (str, os.PathLike)):
        return [os.fspath(inputs)]
    return [os.fspath(item) for item in inputs]


def find_workbooks(inputs: Union[PathLike, Iterable[PathLike]], pattern: str = DEFAULT_PATTERN) -> list:
    """The paths the inputs stand for, in order: a directory gives every
    file under it whose name matches `pattern`, sorted; anything else
    (a file, a path that does not exist) gives itself, so that its record
    says what is wrong with it rather than nothing at all."""
    found = []
    for path in _inputs(inputs):
        if not os.path.isdir(path):
            found.append(path)
            continue
        inside = []
        for root, dirs, files in os.walk(path):
            dirs.sort()
            inside.extend(os.path.join(root, name) for name in files if fnmatch.fnmatch(name, pattern))
        found.extend(sorted(inside))
    return found


def _partition_size(path_count: int) -> int:
    # About a hundred partitions, as dask.bag makes of a sequence by
    # default: the scheduler's cost is per task, and a workbook is little
    # work next to it, but too few partitions leave workers idle.
    return max(1, -(-path_count // 100))


def _bag_of_paths(inputs, pattern: str, partition_size: Optional[int]):
    import dask.bag as db

    paths = find_workbooks(inputs, pattern)
    if not paths:
        raise ValueError(f"no workbooks: {', '.join(_inputs(inputs)) or 'no inputs'} "
                         f"(looking for {pattern} in directories)")
    return db.from_sequence(paths, partition_size=partition_size or _partition_size(len(paths)))


def records(inputs, *, sheet_text: bool = True, force: bool = False, pattern: str = DEFAULT_PATTERN,
            partition_size: Optional[int] = None):
    """A dask.bag of ``sheetstream.read_record`` dicts, one per path in
    input order, failures included. ``.map(sheetstream.dumps)`` gives the
    CLI's ``--jsonl`` lines without their newlines. Raises ValueError when
    the inputs hold no workbook."""
    bag = _bag_of_paths(inputs, pattern, partition_size)
    return bag.map(sheetstream.read_record, sheet_text=sheet_text, force=force)


def _jsonl_line(path: str, sheet_text: bool, force: bool) -> bytes:
    return sheetstream.read_jsonl(path, sheet_text=sheet_text, force=force)[0]


def jsonl_lines(inputs, *, sheet_text: bool = True, force: bool = False, pattern: str = DEFAULT_PATTERN,
                partition_size: Optional[int] = None):
    """A dask.bag of the CLI's ``--jsonl`` lines as UTF-8 bytes with their
    newlines, written by the CLI's renderer as the filter reads: no Python
    object per cell, the fast way when the lines are all that is wanted."""
    bag = _bag_of_paths(inputs, pattern, partition_size)
    return bag.map(_jsonl_line, sheet_text, force)


def _cell_frame(paths: list, force: bool):
    import pandas as pd

    files, sheets, ordinals, texts = [], [], [], []
    for path in paths:
        try:
            workbook = sheetstream.read(path, force=force)
        except sheetstream.FilterError as failure:
            workbook = failure.workbook  # what was read before the failure
        except OSError:
            continue
        for sheet in workbook.sheets:
            for ordinal, text in enumerate(sheet.cells, 1):
                files.append(path)
                sheets.append(sheet.name)
                ordinals.append(ordinal)
                texts.append(text)
    return pd.DataFrame({"file": pd.Series(files, dtype=object), "sheet": pd.Series(sheets, dtype=object),
                         "ordinal": pd.Series(ordinals, dtype="int64"), "text": pd.Series(texts, dtype=object)})


def cells(inputs, *, force: bool = False, pattern: str = DEFAULT_PATTERN, partition_size: Optional[int] = None):
    """A dask.dataframe of every cell's text: columns file, sheet (the
    sheet's name), ordinal (of the cell in its sheet, from 1, as ``--tsv``
    numbers it) and text, in input order. A workbook that fails part way
    gives the cells read before the failure, one that cannot be read none;
    ``records`` says which failed and why. Needs pandas."""
    import dask.dataframe as dd
    from dask import delayed

    paths = find_workbooks(inputs, pattern)
    if not paths:
        raise ValueError(f"no workbooks: {', '.join(_inputs(inputs)) or 'no inputs'}")
    size = partition_size or _partition_size(len(paths))
    parts = [delayed(_cell_frame)(paths[i:i + size], force) for i in range(0, len(paths), size)]
    meta = _cell_frame([], force)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


# ---------------------------------------------------------------------------
# The CLI's lines for a whole list, in input order, through futures.

@dataclass
class Summary:
    """What ``write_jsonl`` did: files and bytes converted, failed files,
    the exit code of the first failure in input order (0 when none, as the
    CLI's), and the seconds from the first batch submitted to the last
    line written."""
    files: int = 0
    bytes: int = 0
    failures: int = 0
    exit_code: int = 0
    seconds: float = 0.0


def convert_batch(paths: list, sheet_text: bool, force: bool, part_path: Optional[str] = None) -> dict:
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


def task_failed_block(paths: list, sheet_text: bool, error: BaseException) -> bytes:
    """Error records for a batch whose task failed on the cluster."""
    lines = []
    for path in paths:
        record = {"file": path, "properties": []}
        if sheet_text:
            record["sheets"] = []
        record["error"] = {"kind": "task-failed", "exit_code": TASK_FAILED_EXIT_CODE,
                           "message": f"the task converting it failed on the cluster: {type(error).__name__}: {error}"}
        lines.append(sheetstream.dumps(record) + "\n")
    return "".join(lines).encode("utf-8", "surrogateescape")


def batch_size(path_count: int, threads: int) -> int:
    """Enough tasks that every worker thread gets several: with fewer tasks
    than threads the rest idle, and with one task each a slow one holds up
    the end. Never more than 16 files a task."""
    return max(1, min(16, -(-path_count // (4 * max(threads, 1)))))


def write_jsonl(paths: list, out: Optional[BinaryIO], client, *, sheet_text: bool = True, force: bool = False,
                batch: Optional[int] = None, retries: int = 2, output_dir: Optional[PathLike] = None,
                spool: bool = False) -> Summary:
    """Writes ``sheetstream --jsonl`` lines for `paths` (``-p --jsonl``
    without `sheet_text`) to the binary stream `out`, one per path, in
    input order, converting batches of `batch` paths on `client`'s cluster.

    Only a window of batches is in flight, and a finished batch waits only
    for those before it, so the client holds little however long the list.
    A batch whose worker is lost runs again elsewhere (up to `retries`
    times, then its files get ``task-failed`` records): every path gets its
    line once. With `output_dir` every task writes ``part-NNNNN.jsonl``
    there (names sort in input order; storage all workers share) and only
    counts come back, `out` unused. With `spool` (workers on this machine)
    the parts go through a temporary directory instead of the scheduler's
    connections, which pass a few hundred MB/s."""
    from distributed import as_completed

    client.run(prepare_worker)
    threads = sum(client.nthreads().values()) or 1
    batch = batch or batch_size(len(paths), threads)
    batches = [paths[i:i + batch] for i in range(0, len(paths), batch)]
    if output_dir:
        output_dir = os.fspath(output_dir)
        os.makedirs(output_dir, exist_ok=True)
    spool_dir = tempfile.mkdtemp(prefix="sheetstream-dask-") if spool and not output_dir else None
    width = max(5, len(str(len(batches) - 1)))
    part_dir = output_dir or spool_dir
    part_paths = [os.path.join(part_dir, f"part-{index:0{width}d}.jsonl") if part_dir else None
                  for index in range(len(batches))]
    summary = Summary()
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
                future = client.submit(convert_batch, batches[index], sheet_text, force, part_paths[index],
                                       retries=retries, pure=False)
                futures[future] = index
                running.add(future)

        submit_more()
        for future in running:
            index = futures.pop(future)
            try:
                result = future.result()
            except Exception as error:  # the task itself failed: every file gets a record
                block = task_failed_block(batches[index], sheet_text, error)
                result = {"files": len(batches[index]), "bytes": 0, "failures": len(batches[index]),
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
                elif spool_dir:
                    with open(part_paths[next_to_write], "rb") as part:
                        shutil.copyfileobj(part, out, 1 << 20)
                    os.unlink(part_paths[next_to_write])
                summary.files += result["files"]
                summary.bytes += result["bytes"]
                summary.failures += result["failures"]
                summary.exit_code = summary.exit_code or result["first_failure"]
                next_to_write += 1
            submit_more()
        if out is not None:
            out.flush()
        summary.seconds = max(time.monotonic() - started, 1e-9)
    finally:
        if spool_dir:
            shutil.rmtree(spool_dir, ignore_errors=True)
    return summary
