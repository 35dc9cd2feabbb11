#!/usr/bin/env bash
# Checks tessaly-scan@.service as the install writes it, naming the built program:
# systemd-analyze verify finds nothing to say about it (its directives, the program,
# its manual page), and its sandbox keeps systemd-analyze security's exposure low.
#   check_unit.sh SOURCE_DIR TESSALY_SCAN
set -uo pipefail
source=$1
program=$(realpath -- "$2")
if ! command -v systemd-analyze >/dev/null; then
    echo "skipped: systemd-analyze is not installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit=$work/tessaly-scan@.service
cmake -DTESSALY_SCAN="$program" -DUNIT_IN="$source/monitoring/tessaly-scan@.service.in" \
    -DUNIT_OUT="$unit" -P "$source/monitoring/unit.cmake" || exit 1
# Documentation=man:tessaly-scan(1) is looked up with man: the page of the sources.
mkdir -p "$work/man/man1"
ln -s "$source/cli/tessaly-scan.1" "$work/man/man1/tessaly-scan.1"
export MANPATH=$work/man
failed=0

# verify also says what it ignores (an unknown key, a bad value) and exits 0 all the same.
code=0
said=$(cd "$work" && systemd-analyze verify "$unit" 2>&1) || code=$?
if [ "$code" -ne 0 ] || [ -n "$said" ]; then
    echo "FAIL systemd-analyze verify (exit $code):"
    echo "$said"
    failed=1
else
    echo "ok   systemd-analyze verify tessaly-scan@.service"
fi

# 1.3 when it was written; a lost sandboxing option shows as a higher exposure.
code=0
said=$(cd "$work" && systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) ||
    code=$?
if [ "$code" -ne 0 ]; then
    echo "FAIL systemd-analyze security (exit $code):"
    echo "$said"
    failed=1
else
    echo "ok   systemd-analyze security: $(grep -o 'Overall exposure level.*' <<<"$said")"
fi
exit "$failed"
