#!/usr/bin/env bash
# Checks that scripts/lab gives what the tests rely on: which addresses answer, stay
# silent, fail address resolution or have no route (on the links, through the gateway and
# on IPv6 on the device link), the lab's names, both ICMP modes,
# and that no echo leaves the namespace this runs in. Needs root; run it where a probe
# may be sent (scripts/test.sh runs it inside ../shared/netlab when that exists).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

now_ms() { date +%s%3N; }

# Icmp OutEchos of the namespace this runs in.
out_echos()
{
    awk '/^Icmp:/ { if (!n) { for (i = 1; i <= NF; i++) if ($i == "OutEchos") c = i; n = 1 }
                   else print $c }' /proc/net/snmp
}

# Received packets of one interface of this namespace.
rx_packets()
{
    awk -v ifc="$1:" '$1 == ifc { print $3 }' /proc/net/dev
}

# Prints "ok <what>" or "FAIL <what>: <why>".
check()
{
    local what=$1 why=$2
    if [ -z "$why" ]; then
        echo "ok   $what"
    else
        echo "FAIL $what: $why"
    fi
}

# Pings one address once with a limit in seconds; sets took (ms), code and text.
ping_once()
{
    local address=$1 limit=$2 start
    start=$(now_ms)
    code=0
    text=$(ping -n -c1 -W"$limit" "$address" 2>&1) || code=$?
    took=$(($(now_ms) - start))
}

# Runs several pings at once, one per address, each into its own file; waits for all.
ping_all()
{
    local limit=$1 folder=$2 address
    shift 2
    for address in "$@"; do
        (
            start=$(now_ms)
            code=0
            ping -n -c1 -W"$limit" "$address" >"$folder/$address.out" 2>&1 || code=$?
            echo "$code $(($(now_ms) - start))" >"$folder/$address.status"
        ) &
    done
    wait
}

# Sent packets of one interface of this namespace.
tx_packets()
{
    awk -v ifc="$1:" '$1 == ifc { print $11 }' /proc/net/dev
}

icmp_dgram_socket()
{
    python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_ICMP)' \
        2>/dev/null
}

# The checks inside one lab; $1 is its ICMP mode.
inside()
{
    local mode=$1 why
    [ "${NETLAB:-}" = 1 ] && why="" || why="NETLAB is '${NETLAB:-}'"
    check "$mode: NETLAB=1 is set" "$why"

    why=""
    ip -o -4 addr show dev lab0 | grep -q 'inet 10\.2\.2\.1/24' || why="lab0 lacks 10.2.2.1/24"
    ip -o link show dev lab1 >/dev/null 2>&1 || why="no lab1"
    check "$mode: lab0 holds 10.2.2.1/24, its peer is lab1" "$why"

    local group
    group=$(cat /proc/sys/net/ipv4/ping_group_range)
    why=""
    if [ "$mode" = dgram ]; then
        [ "$group" = $'0\t2147483647' ] || why="ping_group_range is '$group'"
        icmp_dgram_socket || why="${why:+$why, }a datagram ICMP socket was refused"
    else
        [ "$group" = $'1\t0' ] || why="ping_group_range is '$group'"
        ! icmp_dgram_socket || why="${why:+$why, }a datagram ICMP socket was allowed"
    fi
    check "$mode: ICMP datagram sockets $([ "$mode" = dgram ] && echo allowed || echo refused)" "$why"

    why=""
    local address
    for address in 127.0.0.1 127.0.0.2 127.254.3.9 10.2.2.1; do
        ping_once "$address" 2
        [ "$code" -eq 0 ] || why="${why:+$why, }$address gave no reply (exit $code)"
    done
    check "$mode: loopback and 10.2.2.1 answer" "$why"

    [ "$mode" = dgram ] || return 0

    # Silent and absent hosts at both ends of their ranges, all at once.
    local folder rx_before rx_after gw_before gw_after
    folder=$(mktemp -d)
    rx_before=$(rx_packets lab1)
    gw_before=$(tx_packets labgw0)
    ping_all 6 "$folder" 10.2.2.2 10.2.2.64 10.2.2.127 10.2.2.128 10.2.2.200 10.2.2.254 \
        10.4.4.10 10.4.4.11 10.4.4.12 10.4.4.20 10.4.4.21 10.4.4.2 10.4.4.254 \
        10.21.0.0 10.21.130.7 10.21.255.255 10.5.5.3 2001:db8:4:4::99
    rx_after=$(rx_packets lab1)
    gw_after=$(tx_packets labgw0)
    local silent_why="" absent_why="" status
    for address in 10.2.2.2 10.2.2.64 10.2.2.127; do
        read -r code took <"$folder/$address.status"
        if [ "$code" -eq 0 ] || grep -qi unreachable "$folder/$address.out" || [ "$took" -lt 5500 ]; then
            silent_why="${silent_why:+$silent_why, }$address: exit $code after $took ms: $(tr '\n' ' ' <"$folder/$address.out")"
        fi
    done
    [ $((rx_after - rx_before)) -ge 3 ] ||
        silent_why="${silent_why:+$silent_why, }lab1 received $((rx_after - rx_before)) frames, not the 3 echoes"
    check "dgram: silent hosts 10.2.2.2-127 time out, their echoes reach lab1" "$silent_why"
    for address in 10.2.2.128 10.2.2.200 10.2.2.254; do
        read -r code took <"$folder/$address.status"
        if ! grep -q 'Destination Host Unreachable' "$folder/$address.out" ||
            [ "$took" -lt 2000 ] || [ "$took" -gt 5000 ]; then
            absent_why="${absent_why:+$absent_why, }$address: exit $code after $took ms: $(tr '\n' ' ' <"$folder/$address.out")"
        fi
    done
    check "dgram: absent hosts 10.2.2.128-254 are unreachable after about 3 s" "$absent_why"

    # The device link: each device answered address resolution with its own hardware
    # address; the quiet ones gave no echo reply, the others did; the rest are absent.
    local devices_why="" entry mac quiet neighbour
    for entry in 10.4.4.10/b8:27:eb:44:04:10/1 10.4.4.11/00:1b:21:44:04:11/1 \
        10.4.4.12/02:44:04:00:00:12/1 10.4.4.20/3c:5a:b4:44:04:20/0 10.4.4.21/20:85:93:b4:04:21/0; do
        IFS=/ read -r address mac quiet <<<"$entry"
        read -r code took <"$folder/$address.status"
        if { [ "$quiet" = 1 ] && { [ "$code" -eq 0 ] || grep -qi unreachable "$folder/$address.out"; }; } ||
            { [ "$quiet" = 0 ] && [ "$code" -ne 0 ]; }; then
            devices_why="${devices_why:+$devices_why, }$address: exit $code: $(tr '\n' ' ' <"$folder/$address.out")"
        fi
        neighbour=$(ip neigh show "$address" dev labdev0)
        grep -Eq "lladdr $mac (REACHABLE|STALE|DELAY|PROBE)" <<<"$neighbour" ||
            devices_why="${devices_why:+$devices_why, }$address in the neighbour table: '$neighbour'"
    done
    for address in 10.4.4.2 10.4.4.254; do
        grep -q 'Destination Host Unreachable' "$folder/$address.out" ||
            devices_why="${devices_why:+$devices_why, }$address: $(tr '\n' ' ' <"$folder/$address.out")"
    done
    check "dgram: devices 10.4.4.10-12 ignore echoes, 10.4.4.20-21 answer, each with its own hardware address; the rest of 10.4.4.0/24 is absent" "$devices_why"

    # The routed blocks: 10.20.0.0/16 answers at both ends and between, through the
    # gateway; 10.21.0.0/16 is silent, its echoes leave through labgw0; the rest of the
    # gateway's link is absent.
    why=""
    for address in 10.5.5.1 10.5.5.2 10.20.0.0 10.20.0.1 10.20.97.13 10.20.255.254 10.20.255.255; do
        ping_once "$address" 2
        [ "$code" -eq 0 ] || why="${why:+$why, }$address gave no reply (exit $code): $(tr '\n' ' ' <<<"$text")"
    done
    route=$(ip route get 10.20.97.13)
    grep -q 'via 10\.5\.5\.2 dev labgw0' <<<"$route" || why="${why:+$why, }10.20.97.13 goes '$route'"
    check "dgram: 10.5.5.1, the gateway 10.5.5.2 and the routed 10.20.0.0/16 through it answer" "$why"
    why=""
    for address in 10.21.0.0 10.21.130.7 10.21.255.255; do
        read -r code took <"$folder/$address.status"
        if [ "$code" -eq 0 ] || grep -qi unreachable "$folder/$address.out" || [ "$took" -lt 5500 ]; then
            why="${why:+$why, }$address: exit $code after $took ms: $(tr '\n' ' ' <"$folder/$address.out")"
        fi
    done
    [ $((gw_after - gw_before)) -ge 3 ] ||
        why="${why:+$why, }labgw0 sent $((gw_after - gw_before)) frames, not the 3 echoes"
    grep -q 'Destination Host Unreachable' "$folder/10.5.5.3.out" ||
        why="${why:+$why, }10.5.5.3: $(tr '\n' ' ' <"$folder/10.5.5.3.out")"
    check "dgram: the routed 10.21.0.0/16 times out, its echoes leave through labgw0; 10.5.5.3 is absent" "$why"
    why=""
    [ "$(cat /proc/sys/net/ipv4/ip_forward)" = 0 ] || why="the lab forwards"
    [ "$(ip netns exec tessaly-gateway cat /proc/sys/net/ipv4/ip_forward)" = 0 ] ||
        why="${why:+$why, }the gateway forwards"
    route=$(ip -n tessaly-gateway -4 route show table all | grep -v '^local 10\.5\.5\.\|^broadcast\|127\.' | sort | tr '\n' ';')
    [ "$route" = "10.5.5.0/24 dev labgw1 proto kernel scope link src 10.5.5.2 ;blackhole 10.21.0.0/16 ;local 10.20.0.0/16 dev lo table local scope host ;" ] ||
        why="${why:+$why, }the gateway's routes are '$route'"
    check "dgram: neither the lab nor the gateway forwards; the gateway routes only its link and the two blocks" "$why"

    # The gateway's faults (scripts/lab --gateway-replies, --gateway-loss): none unless asked
    # for; a reply limit answers a fast burst in part, and a loss drops about its share;
    # --change-gateway with neither takes them away again.
    answered_of() # fping of 10.20.$1.1-254 at $2 ms apart: how many answered
    {
        fping -q -C1 -r0 -t500 -i"$2" -g "10.20.$1.0/24" 2>&1 | grep -c ' : [0-9]' || true
    }
    why=""
    ip netns exec tessaly-gateway nft list ruleset 2>/dev/null | grep -q 'limit\|numgen' &&
        why="the gateway has faults by default"
    local got
    bash "$here/lab" --change-gateway --gateway-replies 300 || why="${why:+$why, }--change-gateway failed"
    # 254 requests (fping leaves out .0 and .255) as fast as fping sends them: the first 5,
    # then 300 a second while they go, give or take the time fping takes to start and end.
    local start took
    start=$(now_ms)
    got=$(answered_of 1 0)
    took=$(($(now_ms) - start))
    [ "$got" -ge 5 ] && [ "$got" -le $((15 + 300 * took / 1000)) ] && { [ "$got" -lt 254 ] || [ "$took" -gt 800 ]; } ||
        why="${why:+$why, }300 replies a second answered $got of 254 in $took ms"
    bash "$here/lab" --change-gateway --gateway-loss 50 || why="${why:+$why, }--change-gateway failed"
    got=$(answered_of 2 1)
    [ "$got" -ge 70 ] && [ "$got" -le 184 ] || why="${why:+$why, }a loss of 50 % answered $got of 254"
    bash "$here/lab" --change-gateway || why="${why:+$why, }--change-gateway failed"
    got=$(answered_of 3 1)
    [ "$got" = 254 ] || why="${why:+$why, }without faults $got of 254 answered"
    check "dgram: the gateway limits its replies or loses requests when asked, and is perfect again after" "$why"

    # IPv6 on the device link alone: one echo to all nodes is answered by the lab itself
    # and the two answering devices; the quiet one answers neighbour solicitation only.
    why=""
    local replies
    replies=$(ping -6 -n -w1 ff02::1%labdev0 2>&1 | sed -n 's/^64 bytes from \([0-9a-f:]*\)%labdev0: .*/\1/p' | sort | tr '\n' ' ')
    [ "$replies" = "fe80::1 fe80::3e5a:b4ff:fe44:420 fe80::da3a:ddff:fe44:630 " ] ||
        why="ff02::1 was answered by '$replies'"
    for entry in fe80::3e5a:b4ff:fe44:420/3c:5a:b4:44:04:20 fe80::da3a:ddff:fe44:630/d8:3a:dd:44:06:30; do
        IFS=/ read -r address mac <<<"$entry"
        neighbour=$(ip -6 neigh show "$address" dev labdev0)
        grep -Eq "lladdr $mac (REACHABLE|STALE|DELAY|PROBE)" <<<"$neighbour" ||
            why="${why:+$why, }$address in the neighbour table: '$neighbour'"
    done
    neighbour=$(ip neigh show 10.4.4.20 dev labdev0)
    grep -q 'lladdr 3c:5a:b4:44:04:20 ' <<<"$neighbour" || why="${why:+$why, }10.4.4.20 is '$neighbour'"
    check "dgram: ff02::1 on labdev0 is answered by fe80::1 and the devices ::420 (also 10.4.4.20, one hardware address) and ::630, each in the IPv6 neighbour table" "$why"
    why=""
    ping_once fe80::215:5dff:fe44:631%labdev0 1
    [ "$code" -ne 0 ] || why="it answered an echo"
    neighbour=$(ip -6 neigh show fe80::215:5dff:fe44:631 dev labdev0)
    grep -Eq "lladdr 00:15:5d:44:06:31 (REACHABLE|STALE|DELAY|PROBE)" <<<"$neighbour" ||
        why="${why:+$why, }in the neighbour table: '$neighbour'"
    check "dgram: fe80::215:5dff:fe44:631 ignores echoes and answers neighbour solicitation" "$why"
    why=""
    for address in 2001:db8:4:4::1 2001:db8:4:4::20 2001:db8:4:4::30; do
        ping_once "$address" 2
        [ "$code" -eq 0 ] || why="${why:+$why, }$address gave no reply (exit $code)"
    done
    grep -q 'Destination unreachable: Address unreachable' "$folder/2001:db8:4:4::99.out" ||
        why="${why:+$why, }2001:db8:4:4::99: $(tr '\n' ' ' <"$folder/2001:db8:4:4::99.out")"
    ping_once 2001:db8::1 2
    grep -q 'Network is unreachable' <<<"$text" || why="${why:+$why, }2001:db8::1: $(tr '\n' ' ' <<<"$text")"
    for ifc in lab0 lab1 labgw0; do
        [ -z "$(ip -6 addr show dev "$ifc")" ] || why="${why:+$why, }$ifc has IPv6"
    done
    [ -z "$(ip -n tessaly-gateway -6 addr show dev labgw1)" ] || why="${why:+$why, }labgw1 has IPv6"
    [ -z "$(ip -n tessaly-switch -6 addr show dev labdev1)" ] || why="${why:+$why, }labdev1 has IPv6"
    check "dgram: 2001:db8:4:4::1, ::20 and ::30 answer, ::99 is absent, 2001:db8::1 has no route; no other link has IPv6" "$why"
    rm -rf "$folder"

    local route
    for route in "10.3.3.3:No route to host:unreachable route" "192.0.2.1:Network is unreachable:no route"; do
        IFS=: read -r address status what <<<"$route"
        ping_once "$address" 5
        why=""
        grep -q "$status" <<<"$text" || why="said: $(tr '\n' ' ' <<<"$text")"
        [ "$took" -lt 1000 ] || why="${why:+$why, }took $took ms"
        check "dgram: $address ($what) fails at once with '$status'" "$why"
    done

    # Addresses the tests use for "no route", and the neighbours of the routed blocks.
    why=""
    for address in 1.2.3.4 10.0.0.1 10.1.2.1 10.5.6.1 10.19.255.255 10.22.0.0 \
        172.16.5.5 192.0.2.1 192.168.0.1 198.51.100.7; do
        route=$(ip route get "$address" 2>&1) || true
        grep -q 'Network is unreachable' <<<"$route" || why="${why:+$why, }$address: $route"
    done
    check "dgram: the tests' unrouted addresses and the neighbours of 10.20-21.0.0/16 have no route" "$why"

    why=""
    local entry name start lookup
    for entry in "127.0.0.1 localhost" "127.0.0.2 gw.lab" \
        "127.0.0.3 a-very-long-host-name-for-cutting.lab" '127.0.0.4 amp&lt<q">.lab'; do
        address=${entry%% *}
        name=${entry#* }
        lookup=$(getent hosts "$address" | awk '{ print $2 }') || true
        [ "$lookup" = "$name" ] || why="${why:+$why, }$address is '$lookup', not '$name'"
    done
    check "dgram: names come from the lab's hosts file" "$why"

    why=""
    for address in 127.0.0.9 10.2.2.5 10.2.2.200; do
        start=$(now_ms)
        if lookup=$(getent hosts "$address"); then
            why="${why:+$why, }$address has a name: $lookup"
        fi
        took=$(($(now_ms) - start))
        [ "$took" -lt 1000 ] || why="${why:+$why, }the lookup of $address took $took ms"
    done
    check "dgram: other addresses have no name, and the lookup fails at once" "$why"
}

if [ "${1:-}" = "--inside" ]; then
    inside "$2"
    exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "check-lab: needs root" >&2; exit 2; }
command -v python3 >/dev/null || { echo "check-lab: python3 is missing" >&2; exit 2; }

echos_before=$(out_echos)
leftovers_before=$(find /tmp -maxdepth 1 -name 'tessaly-lab.*' | wc -l)
results=$(
    bash "$here/lab" -- bash "$here/check-lab.sh" --inside dgram 2>&1
    bash "$here/lab" --icmp raw -- bash "$here/check-lab.sh" --inside raw 2>&1
) || true
echos_after=$(out_echos)
leftovers_after=$(find /tmp -maxdepth 1 -name 'tessaly-lab.*' | wc -l)

why=""
[ "$echos_after" = "$echos_before" ] ||
    why="OutEchos went from $echos_before to $echos_after"
results+=$'\n'$(check "no echo left the lab: this namespace's OutEchos did not change" "$why")
why=""
[ "$leftovers_after" -le "$leftovers_before" ] || why="/tmp/tessaly-lab.* left behind"
results+=$'\n'$(check "the lab leaves no files behind" "$why")

echo "$results"
passed=$(grep -c '^ok ' <<<"$results" || true)
failed=$(grep -v '^ok ' <<<"$results" | grep -c . || true)
echo "lab: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
