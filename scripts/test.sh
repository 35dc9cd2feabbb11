#!/usr/bin/env bash
# From nothing to passing tests: installs what is missing, builds, and runs every test
# inside the private test network (../shared/netlab) on a virtual display. The probe
# engine's tests run again under ThreadSanitizer and AddressSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
netlab=${NETLAB_BIN:-$root/../shared/netlab}
[ -x "$netlab" ] || { echo "test.sh: $netlab not found: the tests only run inside netlab" >&2; exit 2; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

bash "$root/scripts/build.sh"
BUILD_DIR="$root/build-tsan" bash "$root/scripts/build.sh" -DTESSALY_GUI=OFF -DTESSALY_BENCH=OFF -DTESSALY_SANITIZE=thread
BUILD_DIR="$root/build-asan" bash "$root/scripts/build.sh" -DTESSALY_GUI=OFF -DTESSALY_BENCH=OFF -DTESSALY_SANITIZE=address

xvfb=(xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp")
status=0
echo "== tests (netlab, Xvfb)"
$sudo "$netlab" -- "${xvfb[@]}" ctest --test-dir "$root/build" --output-on-failure -j2 || status=1
echo "== engine tests under ThreadSanitizer"
$sudo "$netlab" -- env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j2 -R '^(probe|core)_' || status=1
echo "== engine tests under AddressSanitizer"
$sudo "$netlab" -- env ASAN_OPTIONS="detect_leaks=1" \
  ctest --test-dir "$root/build-asan" --output-on-failure -j2 -R '^(probe|core)_' || status=1
exit $status
