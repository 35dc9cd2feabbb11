#!/usr/bin/env bash
# Runs a command on a virtual display (Xvfb) with a window manager (openbox), as on a
# desktop, where windows get frames, focus and stacking from one. The display and the
# window manager end with the command.
#   scripts/virtual-display.sh COMMAND [ARG...]
# TESSALY_SCREEN sets the screen (default 1600x1200x24).
set -euo pipefail

if [ "${1:-}" = "--on-display" ]; then
    shift
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    # A window manager announces itself on the root window once it manages windows.
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        tries=$((tries + 1))
        if [ $tries -gt 1000 ] || ! kill -0 $wm 2>/dev/null; then
            echo "virtual-display: the window manager did not start" >&2
            exit 2
        fi
        sleep 0.01
    done
    code=0
    "$@" || code=$?
    kill $wm 2>/dev/null || true
    wait $wm 2>/dev/null || true
    exit $code
fi

[ $# -gt 0 ] || { echo "usage: scripts/virtual-display.sh COMMAND [ARG...]" >&2; exit 2; }
for tool in xvfb-run openbox xprop; do
    command -v $tool >/dev/null ||
        { echo "virtual-display: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
exec xvfb-run -a -s "-screen 0 ${TESSALY_SCREEN:-1600x1200x24} -nolisten tcp" \
    bash "${BASH_SOURCE[0]}" --on-display "$@"
