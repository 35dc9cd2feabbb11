#!/usr/bin/env bash
# From nothing to passing tests: installs what is missing, builds the program and every
# test in one build tree (the engine's and the cores' tests also under ThreadSanitizer and
# AddressSanitizer), checks the project's private test network (scripts/lab), and runs
# every test inside it, the GUI tests on a virtual display with a window manager.
#
# Nothing is probed outside a test network: where ../shared/netlab exists, the lab is
# built inside it (its namespaces within netlab's); elsewhere it stands alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
outer=()
netlab=${NETLAB_BIN:-$root/../shared/netlab}
[ -x "$netlab" ] && outer=("$netlab" --)

bash "$root/scripts/install-deps.sh"
echo "== the test network (scripts/lab)"
"${sudo[@]}" "${outer[@]}" bash "$root/scripts/check-lab.sh"

BUILD_DIR=$build bash "$root/scripts/build.sh" -DTESSALY_SANITIZER_TESTS="thread;address"

echo "== tests (in the lab; GUI on a virtual display)"
"${sudo[@]}" "${outer[@]}" bash "$root/scripts/lab" -- \
    bash "$root/scripts/virtual-display.sh" \
    ctest --test-dir "$build" --output-on-failure -j"${TESSALY_TEST_JOBS:-3}"
