#!/usr/bin/env bash
# Checks the bash completion of tessaly-scan against the built program: options from its
# help, the formats, interface names for --link6 (loopback left out), files, and nothing
# offered for a value that is the user's own.
#   check_completion.sh COMPLETION_FILE TESSALY_SCAN
set -uo pipefail
source "$1"
program=$(realpath -- "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The completions of a command line whose last word is being completed.
complete_line()
{
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tessaly_scan
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect()
{
    local what=$1 want=$2
    shift 2
    local got
    got=$(complete_line "$@")
    if [ "$got" = "$want" ]; then
        echo "ok   $what"
    else
        echo "FAIL $what: wanted [$(tr '\n' ' ' <<<"$want")], got [$(tr '\n' ' ' <<<"$got")]"
        failed=1
    fi
}

expect "options by their beginning" $'--link\n--link6' --li
expect "the formats" $'tsv' --format t
expect "the formats after --format=" $'csv\njson\nprometheus\ntsv' --format = ""
expect "a value of the user's own offers nothing" "" --rate ""
expect "nor does --label's" "" --label ""
interfaces=$(command ls /sys/class/net | grep -vx lo | LC_ALL=C sort)
expect "--link6: the interfaces but lo" "$interfaces" --link6 ""
expect "-h and --help" $'--help' --hel
all=$(complete_line --)
for option in --names --format --link6 --vendors --textfile --metrics-all-addresses --version; do
    grep -qxF -- "$option" <<<"$all" || { echo "FAIL $option is not offered"; failed=1; }
done
# A continuation line of the help that begins with an option is no option of its own.
[ "$(grep -c -- '^--link$' <<<"$all")" -eq 1 ] || { echo "FAIL --link offered twice"; failed=1; }
touch "$work/report-a.html" "$work/report-b.html"
mkdir "$work/ieee"
expect "--report: files" "$work/report-a.html"$'\n'"$work/report-b.html" --report "$work/rep"
expect "--vendors: folders" "$work/ieee" --vendors "$work/i"
exit "$failed"
