#!/usr/bin/env bash
# From nothing to passing tests: installs what is missing, builds the program and every
# test in one build tree (the engine's and the cores' tests also under ThreadSanitizer and
# AddressSanitizer), checks the project's private test network (scripts/lab), and runs
# every test inside it, each GUI test on a virtual display of its own with a window manager.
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
# The lab's own check mostly waits for its silent and absent hosts: it runs while the
# build compiles, and its report comes before the build's end.
lab_report=$(mktemp)
trap 'rm -f "$lab_report"' EXIT
"${sudo[@]}" "${outer[@]}" bash "$root/scripts/check-lab.sh" >"$lab_report" 2>&1 &
lab_check=$!

# Line tables are all the backtrace of a failing test needs; full debug information
# would cost a quarter more compile time. A unity build (a few sources a file) reads the
# headers that a library's sources share once a batch: the whole build takes about two
# thirds of the time. (A build for working on the code compiles each file alone, and so
# still finds a file that lacks an include.) The benchmarks are built and run on their
# own (bench/README.md).
BUILD_DIR=$build bash "$root/scripts/build.sh" -DTESSALY_SANITIZER_TESTS="thread;address" \
    -DTESSALY_BENCH=OFF -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

echo "== the test network (scripts/lab)"
lab_status=0
wait "$lab_check" || lab_status=$?
cat "$lab_report"
[ "$lab_status" -eq 0 ] || exit "$lab_status"

echo "== tests (in the lab; each GUI test on a virtual display of its own)"
# Tests that change the lab get a lab of their own inside this one, and each GUI test a
# display of its own (tests/README.md), so they run side by side. Most of them wait (echo
# limits, address resolution, Qt WebEngine's pages) more than they compute: 8 at a time
# keep two cores about three quarters busy.
"${sudo[@]}" "${outer[@]}" bash "$root/scripts/lab" -- \
    ctest --test-dir "$build" --output-on-failure -j"${TESSALY_TEST_JOBS:-8}"
