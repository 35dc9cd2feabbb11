#!/usr/bin/env bash
# Sweeps through a gateway that limits its echo replies or loses requests, beside fping's
# defaults (3 retries) and nmap -sn -PE -n -T4, on the same addresses: the time of each
# run, and how many answering hosts it missed (in a silent block: how many it reported
# answering, which must be 0). The gateway's faults are set with scripts/lab
# --change-gateway; beside each row, the 1-minute load average at its start and end.
#
# Run inside scripts/lab, as root, from the project root:
#   ../shared/netlab -- bash scripts/lab -- bench/sweep-faults.sh
# bench/sweep.sh runs it at its end. TESSALY_SWEEP_ROWS, a regular expression, runs only
# the rows whose names match it; TESSALY_SWEEP_PEERS=0 leaves fping and nmap out (fping's
# defaults take about 11 minutes on a /16). The sweeping program is tessaly-scan in
# build-bench (BUILD_DIR), or TESSALY_SCAN.
#
# Targets (sweep):
#   replies limited to 300/s, routed /20 (4,096 answering)   all answering, within 20 s
#   replies limited to 1,000/s, routed /16                   all answering, within 85 s
#   10 % of requests lost, routed /20                        at least 4,094, within 10 s
#   2 % of requests lost, routed /16                         at most 2 missed
#   clean routed /16                                         all, within 12 s
#   silent routed /18                                        within 20 s, none answering
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
scan=${TESSALY_SCAN:-$build/cli/tessaly-scan}
peers=${TESSALY_SWEEP_PEERS:-1}
if [ "${NETLAB:-}" != 1 ]; then
    echo "sweep-faults.sh: run inside scripts/lab: ../shared/netlab -- bash scripts/lab -- $0" >&2
    exit 2
fi
[ -x "$scan" ] || { echo "sweep-faults.sh: $scan not found" >&2; exit 2; }
work=$(mktemp -d)
restore() { bash "$root/scripts/lab" --change-gateway || true; rm -rf "$work"; }
trap restore EXIT

now_ms() { date +%s%3N; }
load() { cut -d' ' -f1 /proc/loadavg; }

# The addresses of a CIDR block, one a line.
addresses() { python3 -c 'import ipaddress, sys; print("\n".join(map(str, ipaddress.ip_network(sys.argv[1]))))' "$1"; }

# One run of a peer: "MS MISSED" (missed: answering hosts not reported, or with a silent
# block, hosts reported answering).
run_scan()
{
    local block=$1 silent=$2 start
    start=$(now_ms)
    "$scan" "$block" >"$work/out" 2>"$work/err" || true
    local ms=$(($(now_ms) - start))
    if [ "$silent" = 1 ]; then
        echo "$ms $(awk -F'\t' 'NR > 1 && $3 == 0' "$work/out" | wc -l)"
    else
        echo "$ms $(awk -F'\t' 'NR > 1 && $3 != 0' "$work/out" | wc -l)"
    fi
}
run_fping()
{
    local block=$1 silent=$2 start
    addresses "$block" >"$work/list"
    start=$(now_ms)
    fping -a -q -f "$work/list" >"$work/alive" 2>/dev/null || true
    local ms=$(($(now_ms) - start)) up
    up=$(wc -l <"$work/alive")
    if [ "$silent" = 1 ]; then echo "$ms $up"; else echo "$ms $(($(wc -l <"$work/list") - up))"; fi
}
run_nmap()
{
    local block=$1 silent=$2 start
    start=$(now_ms)
    nmap -sn -PE -n -T4 -oG - "$block" >"$work/nmap" 2>/dev/null || true
    local ms=$(($(now_ms) - start)) up size
    up=$(grep -c 'Status: Up' "$work/nmap" || true)
    size=$(addresses "$block" | wc -l)
    if [ "$silent" = 1 ]; then echo "$ms $up"; else echo "$ms $((size - up))"; fi
}

# row NAME BLOCK SILENT [--gateway-replies N] [--gateway-loss P]
row()
{
    local name=$1 block=$2 silent=$3
    shift 3
    if [ -n "${TESSALY_SWEEP_ROWS:-}" ] && ! grep -Eq -- "$TESSALY_SWEEP_ROWS" <<<"$name"; then
        return 0
    fi
    bash "$root/scripts/lab" --change-gateway "$@"
    local who ms missed before
    for who in scan fping nmap; do
        [ "$who" = scan ] || [ "$peers" = 1 ] || continue
        command -v "$who" >/dev/null || [ "$who" = scan ] || { printf '  %-6s not installed\n' "$who"; continue; }
        before=$(load)
        read -r ms missed < <("run_$who" "$block" "$silent")
        printf '%-52s %-6s %9.1f s  %s %6d  load %s-%s\n' "$name" "$who" \
            "$(echo "$ms / 1000" | bc -l)" "$([ "$silent" = 1 ] && echo answering || echo missed)" \
            "$missed" "$before" "$(load)"
        if [ "$who" = scan ] && [ -s "$work/err" ]; then
            grep -v '^tessaly-scan: [0-9]* scanned' "$work/err" | sed 's/^/         /' | head -3 || true
        fi
    done
}

echo "sweeping with $scan; load: $(cut -d' ' -f1-3 /proc/loadavg)"
row "replies limited to 300/s, routed /20" 10.20.0.0/20 0 --gateway-replies 300
row "replies limited to 1,000/s, routed /16" 10.20.0.0/16 0 --gateway-replies 1000
row "10 % of requests lost, routed /20" 10.20.0.0/20 0 --gateway-loss 10
row "2 % of requests lost, routed /16" 10.20.0.0/16 0 --gateway-loss 2
row "clean routed /16" 10.20.0.0/16 0
row "silent routed /18" 10.21.0.0/18 1
