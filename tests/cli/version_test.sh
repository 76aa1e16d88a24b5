#!/usr/bin/env bash
# The version is written once, in VERSION; everything that states it must
# agree: the program, the Python package, the manual page and, where the
# tree has it, the npm package.
# Arguments: the source directory, the built program, the built pkg-config file.
set -euo pipefail
source_dir="$1"
program="$2"
pc_file="$3"
fail() { echo "FAIL: $*"; exit 1; }

version="$(cat "$source_dir/VERSION")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "VERSION holds '$version', not MAJOR.MINOR.PATCH"

cli="$("$program" --version | head -1)"
[ "$cli" = "sheetstream $version" ] || fail "the program says '$cli'"
python="$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$source_dir/python/sheetstream/__init__.py")"
[ "$python" = "$version" ] || fail "python/sheetstream/__init__.py says '$python'"
manual="$(sed -n '1s/^\.TH SHEETSTREAM 1 "[^"]*" "sheetstream \([^"]*\)".*/\1/p' "$source_dir/docs/sheetstream.1")"
[ "$manual" = "$version" ] || fail "docs/sheetstream.1 says '$manual'"
pc="$(sed -n 's/^Version: //p' "$pc_file")"
[ "$pc" = "$version" ] || fail "the pkg-config file says '$pc'"
grep -q "^## $version\b" "$source_dir/CHANGELOG.md" || fail "CHANGELOG.md has no section for $version"
# A package.json without a version takes it from VERSION when it is packed.
if [ -f "$source_dir/js/package.json" ]; then
    npm="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("version", ""))' "$source_dir/js/package.json")"
    [ -z "$npm" ] || [ "$npm" = "$version" ] || fail "js/package.json says '$npm'"
fi
echo ok
