#!/usr/bin/env bash
# Presence on the device link, run after run: the devices that ignore echoes
# (10.4.4.10-12) must be present in every scan, whatever the neighbour table held when the
# scan began and whatever the kernel did to it meanwhile; a device taken away must not be
# present in the scans that begin more than the bound (1 s, tessaly-scan(1)) after it left.
#
#   ../shared/netlab -- bash scripts/lab -- bench/presence.sh [RUNS]
#
# Rows (RUNS scales the first; the others take a fifth of it, at least 1):
#   --link 10.4.4.0/24, gaps of 0-6 s between runs        RUNS runs   each: 3 present
#   --link --networks 10.2.2,10.4.4                       RUNS/5      each: 3 present
#   --link 10.2.2.0/24 10.4.4.0/24                        RUNS/5      each: 3 present
#   a device taken away (link down; address removed):     5 scans     none shows it
#     scans that begin 1 s after it left
# RUNS defaults to 100. Beside each row, the 1-minute load average sampled while it ran
# (lowest-highest). TESSALY_LOAD=N starts N busy loops of its own (niced) for the length of
# the run, for a load the machine does not have by itself. TESSALY_SCAN names the program
# (default: $BUILD_DIR/cli/tessaly-scan, BUILD_DIR defaulting to build/). TESSALY_DROP_ADMIN=1
# runs every scan without CAP_NET_ADMIN (capsh), to see what presence gives then.
# Exit status: 0 when every row holds, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-100}
few=$((runs / 5 > 0 ? runs / 5 : 1))
scan=${TESSALY_SCAN:-${BUILD_DIR:-$root/build}/cli/tessaly-scan}
[ -x "$scan" ] || { echo "no program at $scan" >&2; exit 2; }
[ "${NETLAB:-}" = 1 ] || { echo "run inside the test network (NETLAB=1)" >&2; exit 2; }
ip -n tessaly-dev12 link show dev0 >/dev/null 2>&1 ||
    { echo "the lab's devices are missing: run under scripts/lab" >&2; exit 2; }

loops=()
cleanup()
{
    local pid
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    ip -n tessaly-dev12 link set dev0 up 2>/dev/null || true
    ip -n tessaly-dev11 addr replace 10.4.4.11/24 dev dev0 2>/dev/null || true
    [ -z "${sampler:-}" ] || kill "$sampler" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 "${TESSALY_LOAD:-0}"); do
    nice -n 19 bash -c 'while :; do :; done' &
    loops+=($!)
done

# The load average, sampled each second into a file while a row runs.
loadfile=$(mktemp)
start_load()
{
    : >"$loadfile"
    (while :; do cut -d' ' -f1 /proc/loadavg >>"$loadfile"; sleep 1; done) &
    sampler=$!
}
stop_load()
{
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=
    sort -g "$loadfile" | sed -n '1p;$p' | paste -sd- -
}

run_scan()
{
    if [ "${TESSALY_DROP_ADMIN:-0}" = 1 ]; then
        capsh --drop=cap_net_admin -- -c "$(printf '%q ' "$scan" "$@")"
    else
        "$scan" "$@"
    fi
}

# The present addresses of one run's table (error 11010 with a hardware address), sorted.
present_of()
{
    awk -F'\t' '$3 == 11010 && $5 != "" { print $1 }' | sort -t. -k4n | paste -sd' ' -
}

failed=0
expected="10.4.4.10 10.4.4.11 10.4.4.12"

# One row: N runs of the arguments, each with a gap of 0 to GAP seconds before it.
row()
{
    local name=$1 n=$2 gap=$3 good=0 i present bad=""
    shift 3
    start_load
    for i in $(seq 1 "$n"); do
        [ "$gap" = 0 ] || sleep "$((RANDOM % (gap * 10 + 1)))e-1"
        present=$(run_scan "$@" 2>/dev/null | present_of || true)
        if [ "$present" = "$expected" ]; then
            good=$((good + 1))
        else
            bad+=" [run $i: ${present:-none}]"
        fi
    done
    local load
    load=$(stop_load)
    printf '%-44s %3d/%-3d with 3 present   load %s%s\n' "$name" "$good" "$n" "$load" "$bad"
    [ "$good" = "$n" ] || failed=1
}

row "--link 10.4.4.0/24 (gaps 0-6 s)" "$runs" 6 --link 10.4.4.0/24
row "--link --networks 10.2.2,10.4.4" "$few" 0 --link --networks 10.2.2,10.4.4
row "--link 10.2.2.0/24 10.4.4.0/24" "$few" 0 --link 10.2.2.0/24 10.4.4.0/24

# A device taken away: seen by one scan, then gone; every scan that begins 1 s (the bound)
# after it left must not show it, though its entry is still REACHABLE for a while.
away()
{
    local name=$1 address=$2 take=$3 back=$4 shown=0 i present
    start_load
    present=$(run_scan --link 10.4.4.0/24 2>/dev/null | present_of || true)
    if [[ " $present " != *" $address "* ]]; then
        printf '%-44s not present before it was taken away: %s\n' "$name" "$present"
        failed=1
        stop_load >/dev/null
        return
    fi
    eval "$take"
    sleep 1.1
    for i in 1 2 3 4 5; do
        present=$(run_scan --link 10.4.4.0/24 2>/dev/null | present_of || true)
        [[ " $present " != *" $address "* ]] || shown=$((shown + 1))
    done
    eval "$back"
    present=$(run_scan --link 10.4.4.0/24 2>/dev/null | present_of || true)
    local again=no
    [[ " $present " != *" $address "* ]] || again=yes
    printf '%-44s shown in %d/5 scans after 1 s; back: %s   load %s\n' "$name" "$shown" "$again" \
        "$(stop_load)"
    [ "$shown" = 0 ] && [ "$again" = yes ] || failed=1
}

away "10.4.4.12 taken away (link down)" 10.4.4.12 \
    "ip -n tessaly-dev12 link set dev0 down" "ip -n tessaly-dev12 link set dev0 up"
away "10.4.4.11 taken away (address removed)" 10.4.4.11 \
    "ip -n tessaly-dev11 addr del 10.4.4.11/24 dev dev0" \
    "ip -n tessaly-dev11 addr replace 10.4.4.11/24 dev dev0"
rm -f "$loadfile"
exit "$failed"
