#!/usr/bin/env python3
"""Peer row for bench/compare: the Python binding streams every cell of a
workbook (sheetstream.iter_cells) and prints how many it saw, so compare can
check that the whole file was read. The binding is the one PYTHONPATH and
SHEETSTREAM_LIBRARY name."""

import sys

import sheetstream

cells = sum(1 for _ in sheetstream.iter_cells(sys.argv[1]))
print("cells=%d" % cells)
