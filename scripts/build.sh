#!/usr/bin/env bash
# Installs what is missing and builds into build/ (or the folder in $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S "$root" -B "$build" -DTESSALY_WERROR=$werror "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
