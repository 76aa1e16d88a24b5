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
