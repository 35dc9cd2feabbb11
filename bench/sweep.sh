#!/usr/bin/env bash
# Sweep speed and memory beside fping, on the same address lists. Each round runs both
# commands of a comparison once, the order turning from round to round so that background
# load falls on both alike; medians are reported. Times are wall-clock from start to end;
# peak memory is the program's own (measure-child). Every run's exit status is checked:
# the sweep must end with 0, fping with 0 (all answered) or 1 (some did not); anything
# else (2 or 3: bad arguments or names, 4: a system call failed, "not enough sequence
# numbers" among them; a signal) fails the row and the script. Beside each row, the
# 1-minute load average sampled every second while it ran (lowest-highest).
#
# Run inside the test network, as root (fping -i 0 needs it), from the project root:
#   ../shared/netlab -- bench/sweep.sh [ROUNDS]
# ROUNDS defaults to 11 (the three-network comparison, 5 s a run, takes 5 of them; the
# routed blocks, minutes a run, take 1). TESSALY_SWEEP_ROWS, a regular expression, runs
# only the rows whose names match it (e.g. 'routed').
#
# The sweeping program is tessaly-scan when it takes CIDR targets, otherwise the engine's
# own driver (build-bench/bench/sweep-driver); TESSALY_SCAN names another program.
#
# fping 5 gives up on more than 65,535 addresses (exit 4, "not enough sequence numbers"),
# so a longer list is cut to its first 65,535 and the sweep gets the same ones.
#
# Targets:
#   127.0.0.0-255 (a range)               sweep / fping -c1 -q -i 0 -t 5000   at most 0.6
#   127.0.0.0/24                          sweep / fping                       at most 0.6
#   127.0.0.0/16                          sweep / fping                       at most 0.6
#                                         sweep's peak                        at most 16 MB
#   10.2.2.0/24 (on the link)             sweep / fping                       reported
#   10.20.0.0/16 (routed, answering)      sweep                               at most 12 s,
#                                                                             all answered
#                                         beside fping -i 0 and fping with its default
#                                         interval (10 ms: about 11 minutes a run)
#   10.21.0.0/16 (routed, silent)         sweep                               at most 5 s +
#                                         65,536 / 10,000 s + its 3 retries (2.4 s)
#   127.0.0.0/20 10.2.2.0/24 10.3.3.0/24  sweep                               at most 5.1 s
#                                         codes as three runs of one target each
#   the gateway's faults (reply limits, losses), beside fping and nmap: bench/sweep-faults.sh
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

# The addresses of CIDR targets and a.b.c.x-y ranges, one a line, as fping -f reads them,
# at most 65,535 of them.
addresses()
{
    python3 - "$@" <<'EOF'
import ipaddress, sys
n = 0
for target in sys.argv[1:]:
    if "-" in target:
        first, last = target.split("-")
        base = first.rsplit(".", 1)[0]
        hosts = (f"{base}.{x}" for x in range(int(first.rsplit(".", 1)[1]), int(last) + 1))
    else:
        hosts = ipaddress.ip_network(target, strict=False)
    for a in hosts:
        if n == 65535:
            sys.exit(0)
        print(a)
        n += 1
EOF
}

# The same addresses as few CIDR blocks, for the sweep, when a list was cut.
blocks()
{
    python3 - "$1" <<'EOF'
import ipaddress, sys
lines = open(sys.argv[1]).read().split()
first, last = ipaddress.ip_address(lines[0]), ipaddress.ip_address(lines[-1])
assert int(last) - int(first) + 1 == len(lines)
print(" ".join(str(b) for b in ipaddress.summarize_address_range(first, last)))
EOF
}

median()
{
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# What a wait status means: "ok", or why a run failed. $2: "sweep" (0 only) or "fping"
# (0 all answered, 1 some did not).
judge()
{
    local status=$1 who=$2 code
    if ((status & 0x7f)); then
        echo "killed by signal $((status & 0x7f))"
        return
    fi
    code=$((status >> 8))
    case $who:$code in
    sweep:0 | fping:0 | fping:1) echo ok ;;
    fping:2) echo "fping exit 2 (addresses not found)" ;;
    fping:3) echo "fping exit 3 (invalid arguments)" ;;
    fping:4) echo "fping exit 4 (a system call failed, e.g. not enough sequence numbers)" ;;
    *) echo "$who exit $code" ;;
    esac
}

failed=0
sampler=""
stop_sampler()
{
    if [ -n "$sampler" ]; then
        kill "$sampler" 2>/dev/null || true
        wait "$sampler" 2>/dev/null || true
        sampler=""
    fi
}
trap 'stop_sampler; rm -rf "$work"' EXIT

# compare NAME ROUNDS PEER TARGET...: the sweep and fping ROUNDS times, turn about, on the
# same addresses; prints the medians, fping's exit statuses and the load meanwhile. PEER
# is "-i 0" (fping as fast as it goes) or "default" (fping's own interval).
compare()
{
    local name=$1 n=$2 peer=$3
    shift 3
    if [ -n "${TESSALY_SWEEP_ROWS:-}" ] && ! grep -Eq -- "$TESSALY_SWEEP_ROWS" <<<"$name fping $peer"; then
        return 0
    fi
    addresses "$@" >"$work/list"
    local count targets=("$@")
    count=$(wc -l <"$work/list")
    if [ "$count" -eq 65535 ]; then
        read -ra targets < <(blocks "$work/list")
    fi
    local fping_args=(-c1 -q -t 5000)
    [ "$peer" = default ] || fping_args+=(-i 0)
    : >"$work/scan.ms"
    : >"$work/scan.kb"
    : >"$work/fping.ms"
    : >"$work/fping.kb"
    : >"$work/fping.exit"
    : >"$work/load"
    (while :; do cut -d' ' -f1 /proc/loadavg; sleep 1; done >>"$work/load") &
    sampler=$!
    local problems="" i who us kb status verdict
    for ((i = 0; i < n; i++)); do
        local order=(scan fping)
        ((i % 2)) && order=(fping scan)
        for who in "${order[@]}"; do
            if [ "$who" = scan ]; then
                read -r us kb status < <("$measure" "$scan" "${targets[@]}")
                verdict=$(judge "$status" sweep)
            else
                read -r us kb status < <("$measure" "$fping" "${fping_args[@]}" -f "$work/list")
                verdict=$(judge "$status" fping)
                echo $((status >> 8)) >>"$work/fping.exit"
            fi
            [ "$verdict" = ok ] || problems="${problems:+$problems; }$verdict"
            echo "$us" | awk '{ print $1 / 1000 }' >>"$work/$who.ms"
            echo "$kb" >>"$work/$who.kb"
        done
    done
    stop_sampler
    local sms fms skb fkb exits load
    sms=$(median <"$work/scan.ms")
    fms=$(median <"$work/fping.ms")
    skb=$(sort -n "$work/scan.kb" | tail -1)
    fkb=$(sort -n "$work/fping.kb" | tail -1)
    exits=$(sort -n "$work/fping.exit" | uniq -c | awk '{ printf "%s%dx%s", (NR > 1 ? "," : ""), $1, $2 }')
    load=$(sort -n "$work/load" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }')
    printf '%-58s sweep %9.1f ms  fping %-7s %9.1f ms  ratio %5.2f  load %s  peak: sweep %d KB, fping %d KB  fping exit %s\n' \
        "$name ($count addresses, $n rounds)" "$sms" "$peer" "$fms" \
        "$(echo "$sms / $fms" | bc -l)" "$load" "$skb" "$fkb" "$exits"
    if [ -n "$problems" ]; then
        echo "  FAILED: $problems"
        failed=1
    fi
}

# Codes of one sweep, "address code" a line.
codes() { "$scan" "$@" 2>/dev/null | awk -F'\t' 'NR > 1 { print $1, $3 }'; }

echo "sweeping with $scan; load: $(cut -d' ' -f1-3 /proc/loadavg)"
# A lone range is a target of tessaly-scan alone.
if [ "$(basename "$scan")" != sweep-driver ]; then
    compare "127.0.0.0-255" "$rounds" "-i 0" 127.0.0.0-255
fi
compare "127.0.0.0/24" "$rounds" "-i 0" 127.0.0.0/24
compare "127.0.0.0/16" "$rounds" "-i 0" 127.0.0.0/16
compare "10.2.2.0/24" "$rounds" "-i 0" 10.2.2.0/24
compare "routed answering 10.20.0.0/16" 1 "-i 0" 10.20.0.0/16
compare "routed silent 10.21.0.0/16" 1 "-i 0" 10.21.0.0/16
compare "routed answering 10.20.0.0/16" 1 default 10.20.0.0/16
compare "routed silent 10.21.0.0/16" 1 default 10.21.0.0/16
three=$(((rounds + 1) / 2))
((three > 5)) && three=5
compare "127.0.0.0/20 10.2.2.0/24 10.3.3.0/24" "$three" "-i 0" 127.0.0.0/20 10.2.2.0/24 10.3.3.0/24

# tally NAME TARGET...: one sweep, untimed, and how many addresses got each code.
tally()
{
    local name=$1
    shift
    if [ -n "${TESSALY_SWEEP_ROWS:-}" ] && ! grep -Eq -- "$TESSALY_SWEEP_ROWS" <<<"$name"; then
        return 0
    fi
    echo "$name:"
    codes "$@" | awk '{ n[$2]++ } END { for (c in n) printf "  code %s: %d addresses\n", c, n[c] }' | sort
}
tally "routed answering 10.20.0.0/16 codes" 10.20.0.0/16

[ -z "${TESSALY_SWEEP_ROWS:-}" ] || grep -Eq -- "$TESSALY_SWEEP_ROWS" <<<"three networks codes" || {
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    exit "$failed"
}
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
# The gateway's faults (inside scripts/lab only): the rows of bench/sweep-faults.sh.
if ip netns list 2>/dev/null | grep -q tessaly-gateway; then
    TESSALY_SCAN=$scan bash "$root/bench/sweep-faults.sh" || failed=1
else
    echo "gateway faults: left out (run inside scripts/lab for them)"
fi
if [ "$failed" -ne 0 ]; then
    echo "sweep.sh: some runs failed (see FAILED above)" >&2
    exit 1
fi
