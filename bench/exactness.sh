#!/usr/bin/env bash
# Exactness under load: scans the loopback /24 with tessaly-scan again and again while
# foreign echo traffic runs beside it (a ping -f, and a second tessaly-scan of the upper
# half of the same network at the same time), and counts the answering hosts that were
# reported as anything but answered. Every loopback address answers, so the count must
# be 0.
#
# Run inside the test network, from the project root; the lab's mode picks the socket kind:
#   ../shared/netlab -- bench/exactness.sh [SCANS]              ICMP datagram sockets
#   ../shared/netlab --icmp raw -- bench/exactness.sh [SCANS]   raw sockets
# SCANS defaults to 1000. TESSALY_SCAN names another tessaly-scan binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scans=${1:-1000}
scan=${TESSALY_SCAN:-$root/build-bench/cli/tessaly-scan}
if [ "${NETLAB:-}" != 1 ]; then
  echo "exactness.sh: run inside the test network: ../shared/netlab -- $0" >&2
  exit 2
fi
[ -x "$scan" ] || { echo "exactness.sh: $scan not found; build tessaly-scan first" >&2; exit 2; }

work=$(mktemp -d)
ping -f -q 127.0.0.1 >/dev/null 2>&1 &
flood=$!
trap 'kill $flood 2>/dev/null; wait $flood 2>/dev/null; rm -rf "$work"' EXIT

failedIn() { awk -F'\t' 'NR > 1 && $3 != 0' "$1" | wc -l; }

wrong=0 wrongSecond=0 badScans=0
start=$(date +%s.%N)
for ((i = 1; i <= scans; i++)); do
  "$scan" 127.0.0.128-255 >"$work/second" 2>/dev/null &
  second=$!
  "$scan" 127.0.0.0-255 >"$work/first" 2>/dev/null
  wait "$second"
  a=$(failedIn "$work/first")
  b=$(failedIn "$work/second")
  if [ "$a" -ne 0 ] || [ "$b" -ne 0 ]; then
    badScans=$((badScans + 1))
    awk -F'\t' 'FNR > 1 && $3 != 0 { print "  scan '"$i"': " $1 " " $3 }' "$work/first" "$work/second"
  fi
  wrong=$((wrong + a))
  wrongSecond=$((wrongSecond + b))
done
end=$(date +%s.%N)

kind=datagram
[ "$(cat /proc/sys/net/ipv4/ping_group_range)" = "$(printf '1\t0')" ] && kind=raw
echo "$scans scans of 127.0.0.0-255 on $kind sockets beside ping -f and a second scan of 127.0.0.128-255"
echo "  answering hosts reported as failed: $wrong in the full scans, $wrongSecond in the second scans"
echo "  scans with any such host: $badScans"
echo "  took $(echo "$end - $start" | bc) s"
[ "$wrong" -eq 0 ] && [ "$wrongSecond" -eq 0 ]
