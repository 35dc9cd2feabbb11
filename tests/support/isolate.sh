#!/usr/bin/env bash
# Runs one test program in a lab of its own, on a display of its own, or both, so that a
# test that changes the lab (its ping_group_range, its addresses, its neighbour table),
# counts or answers what crosses it, or moves a window system's pointer and focus can run
# beside the others without seeing them or being seen.
#   isolate.sh [--lab] [--display] -- PROGRAM [ARG...]
# --lab builds a fresh lab (scripts/lab) inside the one the tests run in. Outside a lab the
# program runs as it is: its tests that probe skip (support/lab.h).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lab=false
display=false
while [ $# -gt 0 ]; do
    case $1 in
        --lab) lab=true ;;
        --display) display=true ;;
        --) shift; break ;;
        *) echo "isolate.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ $# -gt 0 ] || { echo "usage: isolate.sh [--lab] [--display] -- PROGRAM [ARG...]" >&2; exit 2; }

command=("$@")
if $lab && [ "${NETLAB:-}" = 1 ]; then
    command=(bash "$root/scripts/lab" -- "${command[@]}")
fi
# The display outside the lab of its own: X servers find a free display number by its
# sockets, and the abstract ones are a network namespace's own, so the server beside the
# other tests' servers takes a number none of them has. Inside its lab, the test reaches
# its server through the socket file, in a folder that is the display's own
# (scripts/virtual-display.sh).
$display && command=(bash "$root/scripts/virtual-display.sh" "${command[@]}")
exec "${command[@]}"
