#!/usr/bin/env bash
# Runs a command on a virtual display (Xvfb) with a window manager (openbox), as on a
# desktop, where windows get frames, focus and stacking from one. The display and the
# window manager end with the command. Each run gets a display of its own, whose number
# the X server picks itself, so that several runs can go side by side.
#   scripts/virtual-display.sh COMMAND [ARG...]
# TESSALY_SCREEN sets the screen (default 1600x1200x24).
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: scripts/virtual-display.sh COMMAND [ARG...]" >&2; exit 2; }
for tool in Xvfb openbox xprop; do
    command -v $tool >/dev/null ||
        { echo "virtual-display: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

state=$(mktemp -d /tmp/tessaly-display.XXXXXX)
server=""
wm=""
finish()
{
    [ -z "$wm" ] || { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; } || true
    [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; } || true
    rm -rf "$state"
}
trap finish EXIT

# Each start is given a minute: on a machine busy with other tests, starting has taken
# over ten seconds.
deadline=$((SECONDS + 60))

# The server writes the number of the display it took once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${TESSALY_SCREEN:-1600x1200x24}" -nolisten tcp \
    3>"$state/display" >"$state/server.log" 2>&1 &
server=$!
until [ -s "$state/display" ]; do
    if [ $SECONDS -gt $deadline ] || ! kill -0 "$server" 2>/dev/null; then
        echo "virtual-display: the X server did not start:" >&2
        cat "$state/server.log" >&2
        exit 2
    fi
    sleep 0.01
done
DISPLAY=:$(tr -d '[:space:]' <"$state/display")
export DISPLAY
unset XAUTHORITY

openbox --sm-disable >"$state/wm.log" 2>&1 &
wm=$!
# A window manager announces itself on the root window once it manages windows.
deadline=$((SECONDS + 60))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if [ $SECONDS -gt $deadline ] || ! kill -0 "$wm" 2>/dev/null; then
        echo "virtual-display: the window manager did not start on display $DISPLAY:" >&2
        cat "$state/wm.log" >&2
        exit 2
    fi
    sleep 0.02
done

code=0
"$@" || code=$?
exit $code
