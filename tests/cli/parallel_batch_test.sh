#!/usr/bin/env bash
# examples/parallel_batch.sh must give what one sheetstream batch gives, in
# input order, with a failing file in the middle, and exit 1 for it.
# Arguments: the sheetstream program, the source directory.
set -u
cli="$1"
source_dir="$2"
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }

fixtures="$source_dir/tests/cli/fixtures"
files=("$source_dir/examples/sample.xml" "$fixtures/edge-cases.xml" "$fixtures/no-such-file.xml"
       "$fixtures/malformed.xml" "$source_dir/examples/sample.xml" "$fixtures/edge-cases.xml")
expected="$("$cli" --jsonl "${files[@]}" 2>/dev/null)"

for group in 1 4; do
    actual="$(printf '%s\n' "${files[@]}" | SHEETSTREAM="$cli" JOBS=3 GROUP=$group \
        "$source_dir/examples/parallel_batch.sh" 2>/dev/null)"
    status=$?
    [ "$status" -eq 1 ] || { echo "group $group: exit $status, not 1"; exit 1; }
    [ "$actual" == "$expected" ] || { echo "group $group: output differs"; diff <(echo "$expected") <(echo "$actual"); exit 1; }
done

# Files named on the command line, all good: exit 0.
SHEETSTREAM="$cli" "$source_dir/examples/parallel_batch.sh" "$source_dir/examples/sample.xml" >/dev/null ||
    { echo "a batch of good files failed"; exit 1; }
echo "ok"
