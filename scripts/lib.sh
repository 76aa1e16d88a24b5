# Shared by scripts/run and scripts/test: install what is missing, then
# configure and build the Release tree in build/.
set -euo pipefail

SHEETSTREAM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHEETSTREAM_BUILD="${SHEETSTREAM_BUILD:-$SHEETSTREAM_ROOT/build}"

ss_log() { printf '%s\n' "$*" >&2; }

ss_ensure_packages() {
    local missing=()
    local package
    while read -r package; do
        package="${package%%#*}"
        package="${package//[[:space:]]/}"
        [ -n "$package" ] || continue
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done < "$SHEETSTREAM_ROOT/scripts/debian-packages.txt"
    [ "${#missing[@]}" -eq 0 ] && return 0
    ss_log "installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Installs a Debian package for a command only when the command is missing,
# so a machine whose command comes from elsewhere keeps its own.
ss_ensure_command() {
    local command="$1" package="$2"
    command -v "$command" >/dev/null 2>&1 && return 0
    ss_log "installing: $package"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$package" >&2 || true
}

ss_build() {
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    cmake -S "$SHEETSTREAM_ROOT" -B "$SHEETSTREAM_BUILD" -DCMAKE_BUILD_TYPE=Release "$@" >&2
    cmake --build "$SHEETSTREAM_BUILD" -j "$jobs" >&2
}

# The sanitizer trees scripts/test builds beside the Release one.
SHEETSTREAM_ASAN_BUILD="${SHEETSTREAM_ASAN_BUILD:-$SHEETSTREAM_ROOT/build-asan}"
SHEETSTREAM_TSAN_BUILD="${SHEETSTREAM_TSAN_BUILD:-$SHEETSTREAM_ROOT/build-tsan}"
SHEETSTREAM_SCALAR_BUILD="${SHEETSTREAM_SCALAR_BUILD:-$SHEETSTREAM_ROOT/build-scalar}"

# Configures and builds a tree of its own: ss_build_tree DIR [TARGET...] -- [CMAKE ARGUMENT...].
# Without targets, everything.
ss_build_tree() {
    local dir="$1" jobs
    shift
    local targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        targets+=(--target "$1")
        shift
    done
    [ $# -gt 0 ] && shift
    jobs="$(nproc 2>/dev/null || echo 2)"
    cmake -S "$SHEETSTREAM_ROOT" -B "$dir" "$@" >&2
    cmake --build "$dir" -j "$jobs" "${targets[@]}" >&2
}

# Every fuzz target's replay program in a built tree over its seeds and the
# inputs the fuzzers found, and the whole filter's over the shared corpus
# when it is beside the repository. A broken rule aborts the program.
ss_replay_fuzz() {
    local build="$1" program target started
    started=$SECONDS
    for program in "$build"/fuzz/sheetstream-*-replay; do
        [ -x "$program" ] || continue
        target="${program##*/sheetstream-}"
        target="${target%-replay}"
        local inputs=("$SHEETSTREAM_ROOT/fuzz/seeds/$target")
        [ -d "$SHEETSTREAM_ROOT/tests/corpus/regressions/$target" ] &&
            inputs+=("$SHEETSTREAM_ROOT/tests/corpus/regressions/$target")
        "$program" "${inputs[@]}"
    done
    if [ -d "$SHEETSTREAM_ROOT/../shared/corpus" ] && [ -x "$build/fuzz/sheetstream-filter-replay" ]; then
        "$build/fuzz/sheetstream-filter-replay" --documents "$SHEETSTREAM_ROOT/../shared/corpus"
    fi
    ss_log "fuzz replay: $((SECONDS - started)) s"
}
