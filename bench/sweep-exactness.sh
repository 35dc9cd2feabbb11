#!/usr/bin/env bash
# Exactness of sweeps under foreign echo traffic: sweeps 127.0.0.0/20 (4,096 addresses,
# every one answers) again and again while ping -f 127.0.0.1 runs beside it, then the
# routed block 10.20.0.0/16 of the lab (65,536 addresses behind the gateway 10.5.5.2, every
# one answers; about 35 s a sweep at the routed pace) while ping -f 10.20.0.1 floods the
# same route too, and counts the answering hosts reported as anything but answered, and
# missing rows. Both counts must be 0. Then, with the gateway losing 10 % of the requests and
# limiting its replies to 1,000 a second (scripts/lab --change-gateway), sweeps of the
# silent routed 10.21.0.0/20 beside the answering 10.20.0.0/20 (retries and a slowed pace):
# no silent address may ever be reported answering, and the answering ones missed are told.
#
# Run inside the routed lab, from the project root; its mode picks the socket kind:
#   ../shared/netlab -- bash scripts/lab -- bench/sweep-exactness.sh [SWEEPS [ROUTED [LOSSY]]]
#   ../shared/netlab -- bash scripts/lab --icmp raw -- bench/sweep-exactness.sh ...
# SWEEPS (of the /20) defaults to 100, ROUTED (of the /16) to 3, LOSSY (of the two /20s
# with loss) to 3; 0 leaves a block out. The
# sweeping program is tessaly-scan when it takes CIDR targets, otherwise the engine's own
# driver; TESSALY_SCAN names another program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sweeps=${1:-100}
routed=${2:-3}
lossy=${3:-3}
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
floods=()
ping -f -q 127.0.0.1 >/dev/null 2>&1 &
floods+=($!)
# (The floods end by a signal, and wait says so: not a failure of this script.)
trap 'kill "${floods[@]}" 2>/dev/null || true; wait "${floods[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

kind=datagram
[ "$(cat /proc/sys/net/ipv4/ping_group_range)" = "$(printf '1\t0')" ] && kind=raw
failed=0

# exact BLOCK ADDRESSES SWEEPS: sweeps BLOCK (of ADDRESSES) SWEEPS times and tells what
# went wrong.
exact()
{
    local block=$1 size=$2 count=$3 i n a wrong=0 badSweeps=0 rows=0 start end
    ((count > 0)) || return 0
    start=$(date +%s.%N)
    for ((i = 1; i <= count; i++)); do
        "$scan" "$block" >"$work/out" 2>/dev/null
        n=$(awk -F'\t' 'NR > 1' "$work/out" | wc -l)
        a=$(awk -F'\t' 'NR > 1 && $3 != 0' "$work/out" | wc -l)
        rows=$((rows + n))
        if [ "$a" -ne 0 ] || [ "$n" -ne "$size" ]; then
            badSweeps=$((badSweeps + 1))
            awk -F'\t' 'NR > 1 && $3 != 0 { print "  sweep '"$i"': " $1 " " $3 }' "$work/out" | head -5
        fi
        wrong=$((wrong + a))
    done
    end=$(date +%s.%N)
    echo "$count sweeps of $block with $(basename "$scan") on $kind sockets beside ping -f" \
        "(load $(cut -d' ' -f1 /proc/loadavg))"
    echo "  rows: $rows of $((count * size)); answering hosts reported as failed: $wrong"
    echo "  sweeps with any such host or a missing row: $badSweeps"
    echo "  took $(echo "$end - $start" | bc) s"
    [ "$wrong" -eq 0 ] && [ "$badSweeps" -eq 0 ] || failed=1
}

exact 127.0.0.0/20 4096 "$sweeps"
if ((routed > 0)); then
    if ! ping -c1 -W2 -q 10.20.0.1 >/dev/null 2>&1; then
        echo "sweep-exactness.sh: 10.20.0.1 does not answer: run inside scripts/lab" >&2
        exit 2
    fi
    ping -f -q 10.20.0.1 >/dev/null 2>&1 &
    floods+=($!)
    exact 10.20.0.0/16 65536 "$routed"
fi
if ((lossy > 0)); then
    bash "$root/scripts/lab" --change-gateway --gateway-loss 10 --gateway-replies 1000
    silentAnswered=0
    missed=0
    start=$(date +%s.%N)
    for ((i = 1; i <= lossy; i++)); do
        "$scan" 10.21.0.0/20 10.20.0.0/20 >"$work/out" 2>/dev/null
        silentAnswered=$((silentAnswered + $(awk -F'\t' 'NR > 1 && $1 ~ /^10\.21\./ && $3 == 0' "$work/out" | wc -l)))
        missed=$((missed + $(awk -F'\t' 'NR > 1 && $1 ~ /^10\.20\./ && $3 != 0' "$work/out" | wc -l)))
    done
    end=$(date +%s.%N)
    bash "$root/scripts/lab" --change-gateway
    echo "$lossy sweeps of 10.21.0.0/20 (silent) and 10.20.0.0/20 through a gateway that loses" \
        "10 % and answers 1,000 a second, on $kind sockets (load $(cut -d' ' -f1 /proc/loadavg))"
    echo "  silent addresses reported answering: $silentAnswered; answering ones missed: $missed"
    echo "  took $(echo "$end - $start" | bc) s"
    [ "$silentAnswered" -eq 0 ] || failed=1
fi
exit "$failed"
