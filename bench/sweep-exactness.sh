#!/usr/bin/env bash
# Exactness of sweeps under foreign echo traffic: sweeps 127.0.0.0/20 (4,096 addresses,
# every one answers) again and again while ping -f 127.0.0.1 runs beside it, and counts
# the answering hosts reported as anything but answered. The count must be 0.
#
# Run inside the test network, from the project root; the lab's mode picks the socket kind:
#   ../shared/netlab -- bench/sweep-exactness.sh [SWEEPS]              datagram sockets
#   ../shared/netlab --icmp raw -- bench/sweep-exactness.sh [SWEEPS]   raw sockets
# SWEEPS defaults to 100. The sweeping program is tessaly-scan when it takes CIDR targets,
# otherwise the engine's own driver; TESSALY_SCAN names another program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sweeps=${1:-100}
build=${BUILD_DIR:-$root/build-bench}
if [ "${NETLAB:-}" != 1 ]; then
    echo "sweep-exactness.sh: run inside the test network: ../shared/netlab -- $0" >&2
    exit 2
fi
scan=${TESSALY_SCAN:-}
if [ -z "$scan" ]; then
    scan=$build/cli/tessaly-scan
    if ! "$scan" 127.0.0.0/31 >/dev/null 2>&1; then
        scan=$build/bench/sweep-driver
    fi
fi
[ -x "$scan" ] || { echo "sweep-exactness.sh: $scan not found" >&2; exit 2; }

work=$(mktemp -d)
ping -f -q 127.0.0.1 >/dev/null 2>&1 &
flood=$!
trap 'kill $flood 2>/dev/null; wait $flood 2>/dev/null; rm -rf "$work"' EXIT

wrong=0 badSweeps=0 rows=0
start=$(date +%s.%N)
for ((i = 1; i <= sweeps; i++)); do
    "$scan" 127.0.0.0/20 >"$work/out" 2>/dev/null
    n=$(awk -F'\t' 'NR > 1' "$work/out" | wc -l)
    a=$(awk -F'\t' 'NR > 1 && $3 != 0' "$work/out" | wc -l)
    rows=$((rows + n))
    if [ "$a" -ne 0 ] || [ "$n" -ne 4096 ]; then
        badSweeps=$((badSweeps + 1))
        awk -F'\t' 'NR > 1 && $3 != 0 { print "  sweep '"$i"': " $1 " " $3 }' "$work/out" | head -5
    fi
    wrong=$((wrong + a))
done
end=$(date +%s.%N)

kind=datagram
[ "$(cat /proc/sys/net/ipv4/ping_group_range)" = "$(printf '1\t0')" ] && kind=raw
echo "$sweeps sweeps of 127.0.0.0/20 with $(basename "$scan") on $kind sockets beside ping -f"
echo "  rows: $rows of $((sweeps * 4096)); answering hosts reported as failed: $wrong"
echo "  sweeps with any such host or a missing row: $badSweeps"
echo "  took $(echo "$end - $start" | bc) s"
[ "$wrong" -eq 0 ] && [ "$badSweeps" -eq 0 ]
