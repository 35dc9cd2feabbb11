#!/usr/bin/env bash
# Installs what is missing and builds into build/ (or the folder in $BUILD_DIR).
#   scripts/build.sh [--target NAME]... [CMAKE CONFIGURE OPTION]...
# Without --target it builds everything. A new build folder uses Ninja, and ccache when
# it is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
while [ $# -ge 2 ] && [ "$1" = "--target" ]; do
    targets+=(--target "$2")
    shift 2
done
bash "$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
options=(-DTESSALY_WERROR=$werror)
if [ ! -e "$build/CMakeCache.txt" ]; then
    options+=(-G Ninja)
    if command -v ccache >/dev/null; then
        options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
fi
cmake -S "$root" -B "$build" "${options[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
