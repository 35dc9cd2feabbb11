#!/usr/bin/env bash
# How long tessaly-scan --link6 takes on the lab's device link: it collects the replies to
# its one echo to ff02::1 for the echo limit (5 s) or for --wait MS, and must end then, not
# later. A process's own start and end (loading, the arguments, the interface's check)
# are measured first, as the median of runs refused at once (--link6 on an interface
# that does not exist: nothing is sent); each wait is then run ROUNDS times with --quiet,
# and its median and longest time past the wait, less that floor, are reported. A run
# that fails or ends before its wait, or a median more than 50 ms past the wait (floor
# deducted), fails the row and the script. The machine is shared: read the load average.
#
# Run inside the test network, from the project root:
#   ../shared/netlab -- bench/link6.sh [ROUNDS]
# ROUNDS defaults to 5. BUILD_DIR names the build folder (build-bench by default),
# TESSALY_SCAN another tessaly-scan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
build=${BUILD_DIR:-$root/build-bench}
scan=${TESSALY_SCAN:-$build/cli/tessaly-scan}
if [ "${NETLAB:-}" != 1 ]; then
    echo "link6.sh: run inside the test network: ../shared/netlab -- $0" >&2
    exit 2
fi
[ -x "$scan" ] || { echo "link6.sh: $scan not found" >&2; exit 2; }

median()
{
    local sorted
    sorted=$(printf '%s\n' "$@" | sort -n)
    sed -n "$((($# + 1) / 2))p" <<<"$sorted"
}

floors=()
for ((i = 0; i < rounds; i++)); do
    start=$(date +%s%N)
    "$scan" --link6 tessaly-none >/dev/null 2>&1 || true
    end=$(date +%s%N)
    floors+=($(((end - start) / 1000000)))
done
floor=$(median "${floors[@]}")
echo "a refused run (the floor): $floor ms; load average $(cut -d' ' -f1 /proc/loadavg)"

failed=0
printf '%-30s %12s %12s %8s  %s\n' "wait" "median past" "longest past" "target" "hosts"
for wait in 5000 1000 200; do
    args=(--link6 labdev0)
    [ "$wait" = 5000 ] || args+=(--wait "$wait")
    times=()
    hosts=0
    bad=""
    for ((i = 0; i < rounds; i++)); do
        start=$(date +%s%N)
        if ! summary=$("$scan" --quiet "${args[@]}" 2>&1); then
            bad="exit status"
        fi
        end=$(date +%s%N)
        ms=$(((end - start) / 1000000))
        times+=($((ms - floor - wait)))
        hosts=$(sed -n 's/.* \([0-9]*\) answered.*/\1/p' <<<"$summary")
        if [ "$ms" -lt "$wait" ]; then
            bad="${bad:+$bad, }$ms ms, before its wait"
        fi
    done
    if [ "$(median "${times[@]}")" -gt 50 ]; then
        bad="${bad:+$bad, }median past the wait"
    fi
    longest=$(printf '%s\n' "${times[@]}" | sort -n | tail -n 1)
    row=$(printf '%-30s %9s ms %9s ms %8s  %s' "${args[*]}" "$(median "${times[@]}")" \
        "$longest" "<= 50 ms" "$hosts")
    if [ -n "$bad" ]; then
        echo "$row  FAILED ($bad)"
        failed=1
    else
        echo "$row"
    fi
done
exit $failed
