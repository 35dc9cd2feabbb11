#!/usr/bin/env bash
# Sweep speed and memory beside fping, on the same address lists. Each round runs both
# commands of a comparison once, the order turning from round to round so that background
# load falls on both alike; medians are reported. Times are wall-clock from start to end;
# peak memory is the program's own (measure-child).
#
# Run inside the test network, as root (fping -i 0 needs it), from the project root:
#   ../shared/netlab -- bench/sweep.sh [ROUNDS]
# ROUNDS defaults to 11 (the three-network comparison, 5 s a run, takes 5 of them).
#
# The sweeping program is tessaly-scan when it takes CIDR targets, otherwise the engine's
# own driver (build-bench/bench/sweep-driver); TESSALY_SCAN names another program.
#
# Targets:
#   127.0.0.0/24                          sweep / fping -c1 -q -i 0 -t 5000   at most 0.6
#   127.0.0.0/16                          sweep / fping                       at most 0.6
#                                         sweep's peak                        at most 16 MB
#   127.0.0.0/20 10.2.2.0/24 10.3.3.0/24  sweep                               at most 5.1 s
#                                         codes as three runs of one target each
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-11}
build=${BUILD_DIR:-$root/build-bench}
measure=$build/bench/measure-child
fping=$(command -v fping || true)
if [ "${NETLAB:-}" != 1 ]; then
    echo "sweep.sh: run inside the test network: ../shared/netlab -- $0" >&2
    exit 2
fi
[ -x "$measure" ] || { echo "sweep.sh: build measure-child first" >&2; exit 2; }
[ -n "$fping" ] || { echo "sweep.sh: fping is not installed" >&2; exit 2; }

scan=${TESSALY_SCAN:-}
if [ -z "$scan" ]; then
    scan=$build/cli/tessaly-scan
    if ! "$scan" 127.0.0.0/31 >/dev/null 2>&1; then
        scan=$build/bench/sweep-driver
    fi
fi
[ -x "$scan" ] || { echo "sweep.sh: $scan not found" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The addresses of a CIDR target, one a line, as fping -f reads them.
addresses()
{
    python3 - "$@" <<'EOF'
import ipaddress, sys
for target in sys.argv[1:]:
    for a in ipaddress.ip_network(target, strict=False):
        print(a)
EOF
}

median()
{
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare NAME ROUNDS TARGET...: both programs ROUNDS times, turn about; prints the medians.
compare()
{
    local name=$1 n=$2
    shift 2
    addresses "$@" >"$work/list"
    : >"$work/scan.ms"
    : >"$work/scan.kb"
    : >"$work/fping.ms"
    : >"$work/fping.kb"
    for ((i = 0; i < n; i++)); do
        local order=(scan fping)
        ((i % 2)) && order=(fping scan)
        for who in "${order[@]}"; do
            if [ "$who" = scan ]; then
                read -r us kb _ < <("$measure" "$scan" "$@")
            else
                read -r us kb _ < <("$measure" "$fping" -c1 -q -i 0 -t 5000 -f "$work/list")
            fi
            echo "$us" | awk '{ print $1 / 1000 }' >>"$work/$who.ms"
            echo "$kb" >>"$work/$who.kb"
        done
    done
    local sms fms skb fkb
    sms=$(median <"$work/scan.ms")
    fms=$(median <"$work/fping.ms")
    skb=$(sort -n "$work/scan.kb" | tail -1)
    fkb=$(sort -n "$work/fping.kb" | tail -1)
    printf '%-40s sweep %9.1f ms  fping %9.1f ms  ratio %.2f  peak: sweep %d KB, fping %d KB\n' \
        "$name ($(wc -l <"$work/list") addresses, $n rounds)" "$sms" "$fms" \
        "$(echo "$sms / $fms" | bc -l)" "$skb" "$fkb"
}

# Codes of one sweep, "address code" a line.
codes() { "$scan" "$@" 2>/dev/null | awk -F'\t' 'NR > 1 { print $1, $3 }'; }

echo "sweeping with $scan; load: $(cut -d' ' -f1-3 /proc/loadavg)"
compare "127.0.0.0/24" "$rounds" 127.0.0.0/24
compare "127.0.0.0/16" "$rounds" 127.0.0.0/16
three=$(((rounds + 1) / 2))
((three > 5)) && three=5
compare "127.0.0.0/20 10.2.2.0/24 10.3.3.0/24" "$three" 127.0.0.0/20 10.2.2.0/24 10.3.3.0/24

# In address order: tessaly-scan prints a sweep's rows so, the driver in the targets' order.
byaddress() { sort -t. -k1,1n -k2,2n -k3,3n -k4,4n; }
codes 127.0.0.0/20 10.2.2.0/24 10.3.3.0/24 | byaddress >"$work/together"
{ codes 127.0.0.0/20; codes 10.2.2.0/24; codes 10.3.3.0/24; } | byaddress >"$work/apart"
if cmp -s "$work/together" "$work/apart"; then
    echo "three networks in one sweep: the same codes as one sweep each"
else
    echo "three networks in one sweep: codes differ from one sweep each:"
    diff "$work/apart" "$work/together" | head -20
fi
awk '{ n[$2]++ } END { for (c in n) printf "  code %s: %d addresses\n", c, n[c] }' "$work/together" | sort
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
