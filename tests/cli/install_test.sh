#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the examples
# against the installed headers alone, through find_package and through
# pkg-config, and runs them and the installed program on the sample.
# Arguments: the build directory, the source directory, and the Python the
# binding was built for (optional: without it the Python package is not run).
set -euo pipefail
build="$1"
source_dir="$2"
python="${3:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/sheetstream-install-XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
sample="$source_dir/examples/sample.xml"
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

libdir="$(dirname "$(find "$prefix" -name libsheetstream.so -print -quit)")"
[ -n "$libdir" ] && [ -f "$libdir/libsheetstream.so" ] || fail "no filter installed"
[ -f "$libdir/libsheetstream-hostutil.so" ] || fail "the utility library is not beside the filter"
# Hosts load the versioned soname; the unversioned names are for building.
for library in libsheetstream libsheetstream-hostutil; do
    [ -L "$libdir/$library.so.0" ] || fail "no $library.so.0"
    soname="$(readelf -d "$libdir/$library.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "$library.so.0" ] || fail "$library's soname is '$soname'"
done
for header in filter.h host.h hostutil.h results.h host.hpp; do
    [ -f "$prefix/include/sheetstream/$header" ] || fail "no include/sheetstream/$header"
done
[ -f "$prefix/share/man/man1/sheetstream.1" ] || fail "no manual page"
[ -f "$prefix/share/doc/sheetstream/output.md" ] || fail "no output.md"
[ -f "$prefix/share/doc/sheetstream/LICENSE" ] || fail "no LICENSE"
[ -f "$libdir/pkgconfig/sheetstream.pc" ] || fail "no pkg-config file"
[ -f "$libdir/cmake/sheetstream/sheetstreamConfig.cmake" ] || fail "no package config"

# The installed program finds the installed filter by itself.
"$prefix/bin/sheetstream" --version | grep -q "^filter: $prefix/bin/.*libsheetstream\.so\.0$" ||
    { "$prefix/bin/sheetstream" --version; fail "the installed program did not find the installed filter"; }
env -u SHEETSTREAM_LIBRARY "$prefix/bin/sheetstream" "$sample" | diff -u <("$build/bin/sheetstream" "$sample") - ||
    fail "the installed program prints other text"

# Out of the tree, through find_package: nothing of the source tree's include/.
cmake -S "$source_dir/tests/cli/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DSHEETSTREAM_WANTED_VERSION="$(cut -d. -f1,2 "$source_dir/VERSION")" \
    -DEXAMPLES_DIR="$prefix/share/doc/sheetstream/examples" >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "find_package(sheetstream)"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building the examples"; }
filter="$(cat "$work/consumer/filter-variable.txt")"
[ "$filter" -ef "$libdir/libsheetstream.so" ] || fail "SHEETSTREAM_FILTER_LIBRARY is $filter"
[ "$(cat "$work/consumer/filter-target.txt")" -ef "$filter" ] || fail "sheetstream::filter is not the installed filter"
"$work/consumer/minimal_host" "$filter" "$sample" | diff -u "$source_dir/tests/cli/fixtures/sample.minimal_host.txt" - ||
    fail "minimal_host from find_package"
[ "$("$work/consumer/count_cells" "$filter" "$sample" 5)" = "12 cells in 3 reads" ] || fail "count_cells from find_package"

# Through pkg-config, with a plain compiler call.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pcfilter="$(pkg-config --variable=filter sheetstream)"
[ "$pcfilter" -ef "$libdir/libsheetstream.so" ] || fail "pkg-config names the filter $pcfilter"
[ "$(pkg-config --modversion sheetstream)" = "$("$prefix/bin/sheetstream" --version | head -1 | cut -d' ' -f2)" ] ||
    fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source_dir/examples/minimal_host.c" $(pkg-config --cflags --libs sheetstream) \
    -o "$work/minimal_host_pc" || fail "cc with pkg-config"
"$work/minimal_host_pc" "$pcfilter" "$sample" | diff -u "$source_dir/tests/cli/fixtures/sample.minimal_host.txt" - ||
    fail "minimal_host from pkg-config"

# The installed Python package finds the installed filter, with nothing to
# point at it and nothing of the source tree on its path.
if [ -n "$python" ] && [ -d "$prefix/lib/python3/dist-packages/sheetstream" ]; then
    found="$(cd "$work" && env -u SHEETSTREAM_LIBRARY PYTHONPATH="$prefix/lib/python3/dist-packages" "$python" -c \
        "import sheetstream; print(sheetstream.load_library().path); print(sheetstream.read('$sample').properties['title'])")" ||
        fail "the installed Python package"
    [ "$(head -1 <<<"$found")" -ef "$libdir/libsheetstream.so.0" ] || fail "the installed Python package loaded $found"
    [ "$(tail -1 <<<"$found")" = "Quarterly sales" ] || fail "the installed Python package read '$found'"
fi

# The installation can move: every path is relative to where it lies.
mv "$prefix" "$work/moved"
"$work/moved/bin/sheetstream" -p "$sample" >/dev/null || fail "a moved installation"
PKG_CONFIG_PATH="${libdir/$prefix/$work/moved}/pkgconfig" pkg-config --variable=filter sheetstream | grep -q "$work/moved" ||
    fail "a moved pkg-config file"
echo ok
