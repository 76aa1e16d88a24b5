#!/usr/bin/env bash
# Converts many workbooks with GNU parallel, one JSON line per workbook, in
# input order. Each sheetstream process takes a group of files, so process
# start-up is paid once per group; a file that fails gives an error record
# in the output and the batch goes on.
#
#   examples/parallel_batch.sh data/*.xml > all.jsonl
#   find data -name '*.xml' | examples/parallel_batch.sh > all.jsonl
#
# Environment: SHEETSTREAM (the program, default: sheetstream on PATH),
# JOBS (parallel processes, default: one per processor), GROUP (files per
# process, default 32). Exits 0 when every workbook converted, 1 otherwise.
set -euo pipefail

sheetstream="${SHEETSTREAM:-sheetstream}"
jobs="${JOBS:-100%}"
group="${GROUP:-32}"

run() {
    # --keep-order writes each group's output in input order; "--" keeps a
    # file name that starts with "-" from reading as an option.
    parallel --keep-order --jobs "$jobs" --max-args "$group" --halt never \
        "$sheetstream" --jsonl --quiet -- {}
}

status=0
if [ "$#" -gt 0 ]; then
    printf '%s\n' "$@" | run || status=$?
else
    run || status=$?
fi
# parallel exits with the number of groups that failed (capped at 101);
# the error records say which files.
[ "$status" -eq 0 ] || exit 1
