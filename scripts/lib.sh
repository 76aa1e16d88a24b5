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
    ss_quiet apt $sudo apt-get update -qq
    ss_quiet apt env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs a Debian package for a command only when the command is missing,
# so a machine whose command comes from elsewhere keeps its own.
ss_ensure_command() {
    local command="$1" package="$2"
    command -v "$command" >/dev/null 2>&1 && return 0
    ss_log "installing: $package"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    ss_quiet apt $sudo apt-get update -qq || true
    ss_quiet apt env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$package" || true
}

# Runs a step whose output matters only when it fails (apt, cmake, the
# build): ss_quiet NAME COMMAND... keeps the output in a log of that name
# and prints it, to standard error, only if the command fails, whose status
# it answers. SHEETSTREAM_VERBOSE=1 shows it all as it comes.
ss_quiet() {
    local name="$1"
    shift
    if [ "${SHEETSTREAM_VERBOSE:-0}" = 1 ]; then
        "$@" >&2
        return
    fi
    local dir="${SHEETSTREAM_LOG_DIR:-${TMPDIR:-/tmp}}"
    mkdir -p "$dir"
    local log
    log="$(mktemp "$dir/sheetstream-$name-XXXXXX.log")"
    local status=0
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        ss_log "$name failed (exit $status): $*"
        cat "$log" >&2
    fi
    rm -f "$log"
    return "$status"
}

ss_build() {
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    ss_quiet cmake cmake -S "$SHEETSTREAM_ROOT" -B "$SHEETSTREAM_BUILD" -DCMAKE_BUILD_TYPE=Release "$@"
    ss_quiet build cmake --build "$SHEETSTREAM_BUILD" -j "$jobs"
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
    ss_quiet cmake cmake -S "$SHEETSTREAM_ROOT" -B "$dir" "$@"
    ss_quiet build cmake --build "$dir" -j "$jobs" "${targets[@]}"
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
        ss_check "fuzz replay $target" "$program" "${inputs[@]}"
    done
    if [ -x "$build/fuzz/sheetstream-filter-replay" ]; then
        local corpus="$SHEETSTREAM_ROOT/../shared/corpus"
        if [ -d "$corpus" ]; then
            ss_check "fuzz replay of the shared corpus" "$build/fuzz/sheetstream-filter-replay" --documents "$corpus"
        else
            ss_log "fuzz replay of the shared corpus: skipped: $corpus is not there"
            ss_count "fuzz replay of the shared corpus" 0 0 1
        fi
    fi
    ss_log "fuzz replay: $((SECONDS - started)) s"
}

# The run's tally. Each stage adds what it counted, and the run ends on one
# line over all of them: "N passed, M failed" and ", K skipped" when some
# were. A stage added later calls one of these:
#   ss_count STAGE PASSED FAILED [SKIPPED]   counts it worked out itself
#   ss_check STAGE COMMAND...                one check: passed if it exits 0
#   ss_ctest STAGE DIR [CTEST ARGUMENT...]   a ctest run in a built tree
# Scripts started from scripts/test add to the same tally: it is a file,
# named by SHEETSTREAM_TALLY, that ss_tally_start makes.
ss_tally_start() {
    if [ -z "${SHEETSTREAM_TALLY:-}" ]; then
        SHEETSTREAM_TALLY="$(mktemp "${TMPDIR:-/tmp}/sheetstream-tally-XXXXXX")"
        export SHEETSTREAM_TALLY
    fi
}

ss_count() {
    local stage="$1" passed="$2" failed="$3" skipped="${4:-0}"
    local line="$stage: $passed passed, $failed failed"
    [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
    ss_log "$line"
    if [ -n "${SHEETSTREAM_TALLY:-}" ]; then
        printf '%s %s %s %s\n' "$passed" "$failed" "$skipped" "$stage" >>"$SHEETSTREAM_TALLY"
    fi
}

ss_check() {
    local stage="$1"
    shift
    if ss_quiet "$stage" "$@"; then
        ss_count "$stage" 1 0
    else
        ss_count "$stage" 0 1
        return 1
    fi
}

# ctest with its passing lines kept out of sight: the output of failed
# tests is shown, then each skipped test with the reason it gave.
ss_ctest() {
    local stage="$1" dir="$2" junit log status=0
    shift 2
    junit="$(mktemp "${TMPDIR:-/tmp}/sheetstream-junit-XXXXXX.xml")"
    log="$(mktemp "${TMPDIR:-/tmp}/sheetstream-ctest-XXXXXX.log")"
    (cd "$dir" && ctest --output-on-failure --output-junit "$junit" "$@") >"$log" 2>&1 || status=$?
    local counts
    counts="$(python3 "$SHEETSTREAM_ROOT/scripts/ctest-counts" "$junit" 2>>"$log")" || counts=""
    local result=0
    if [ -z "$counts" ]; then
        cat "$log" >&2
        ss_count "$stage" 0 1
        result=1
    else
        local passed failed skipped
        read -r passed failed skipped <<<"$(head -n 1 <<<"$counts")"
        if [ "$failed" -gt 0 ] || [ "$status" -ne 0 ]; then
            grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* (Passed|\*\*\*Skipped) ' "$log" >&2 || true
            [ "$failed" -gt 0 ] || failed=1
            result=1
        fi
        tail -n +2 <<<"$counts" | sed "s/^/$stage: /" >&2
        ss_count "$stage" "$passed" "$failed" "$skipped"
    fi
    rm -f "$junit" "$log"
    return "$result"
}

# A stage run as a script of its own: its counts are its own, but a script
# that stops before it counts a failure (a build that breaks, a missing
# tool) still fails the run, once, under the stage's name.
ss_stage() {
    local stage="$1" before=0
    shift
    [ -n "${SHEETSTREAM_TALLY:-}" ] && [ -f "$SHEETSTREAM_TALLY" ] && before="$(wc -l <"$SHEETSTREAM_TALLY")"
    "$@" && return 0
    local counted=0
    if [ -n "${SHEETSTREAM_TALLY:-}" ] && [ -f "$SHEETSTREAM_TALLY" ]; then
        counted="$(tail -n +"$((before + 1))" "$SHEETSTREAM_TALLY" | awk '$2 > 0' | wc -l)"
    fi
    [ "$counted" -gt 0 ] || ss_count "$stage" 0 1
    return 1
}

# The line the run ends on, alone and last; answers 1 when anything failed.
ss_summary() {
    local passed=0 failed=0 skipped=0 p f k rest
    if [ -n "${SHEETSTREAM_TALLY:-}" ] && [ -f "$SHEETSTREAM_TALLY" ]; then
        while read -r p f k rest; do
            passed=$((passed + p))
            failed=$((failed + f))
            skipped=$((skipped + k))
        done <"$SHEETSTREAM_TALLY"
        rm -f "$SHEETSTREAM_TALLY"
    fi
    local line="$passed passed, $failed failed"
    [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
    printf '%s\n' "$line"
    [ "$failed" -eq 0 ]
}
