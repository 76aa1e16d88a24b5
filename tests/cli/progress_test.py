#!/usr/bin/env python3
"""Progress appears on stderr when it is a terminal and the work is a batch,
is erased before the program ends, and never appears with --quiet or for a
single small file. Arguments: the sheetstream program, a workbook."""
import os
import pty
import subprocess
import sys

cli, workbook = sys.argv[1], sys.argv[2]


def run(args):
    leader, follower = pty.openpty()
    process = subprocess.run([cli] + args, stdout=subprocess.PIPE, stderr=follower, stdin=subprocess.DEVNULL)
    os.close(follower)
    err = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        err += chunk
    os.close(leader)
    return process.returncode, process.stdout, err.decode("utf-8", "replace")


failures = []
code, out, err = run(["--jsonl", workbook, workbook, workbook])
if code != 0:
    failures.append(f"batch exit {code}")
if "/3 files, " not in err or " MB" not in err:
    failures.append(f"no progress line in {err!r}")
if not err.endswith("\r\x1b[K"):
    failures.append(f"progress line not erased at the end: {err[-20:]!r}")
if out.count(b"\n") != 3:
    failures.append("progress got into the output")

for args, why in ((["--quiet", "--jsonl", workbook, workbook], "--quiet"), (["--jsonl", workbook], "one small file")):
    code, out, err = run(args)
    if err != "":
        failures.append(f"{why}: stderr {err!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
