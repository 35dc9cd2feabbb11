#!/usr/bin/env bash
# Runs a command on a virtual display (Xvfb) with a window manager (openbox), as on a
# desktop, where windows get frames, focus and stacking from one. The display and the
# window manager end with the command. Each run gets a display of its own, whose number
# the X server picks itself, so that several runs can go side by side.
#   scripts/virtual-display.sh COMMAND [ARG...]
# TESSALY_SCREEN sets the screen (default 1600x1200x24).
#
# A client reaches display :N by the abstract socket @/tmp/.X11-unix/XN of its network
# namespace, or else by the file /tmp/.X11-unix/XN. The X server picks the first N whose
# sockets it can take, and it takes the file by removing whatever was there: a server in
# another network namespace (another lab) with the same N took the file of ours, and a
# client of ours in a lab of its own, which has no abstract socket of ours, reached that
# other server. So where it may (as root), the run has a mount namespace of its own with
# a /tmp/.X11-unix of its own: the file names our server and nothing else, for the command
# and everything it starts (a lab built inside inherits it); the abstract socket, which no
# two servers of one network namespace can share, picks a number that no display of the
# machine uses in the namespace the server runs in; and the files of the machine's own
# displays are left alone.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: scripts/virtual-display.sh COMMAND [ARG...]" >&2; exit 2; }
for tool in Xvfb openbox xprop; do
    command -v $tool >/dev/null ||
        { echo "virtual-display: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

if [ "${TESSALY_DISPLAY_SOCKETS:-}" = own ]; then
    unset TESSALY_DISPLAY_SOCKETS # a display started inside gets its own folder too
    mount -t tmpfs -o mode=1777,size=1m tessaly-display /tmp/.X11-unix || {
        echo "virtual-display: no folder of its own for the display's socket" >&2
        exit 2
    }
elif [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    unshare --mount --propagation private true 2>/dev/null; then
    # The mount point: the folder every X server of the machine uses, made as they make it.
    [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
    TESSALY_DISPLAY_SOCKETS=own exec unshare --mount --propagation private \
        bash "${BASH_SOURCE[0]}" "$@"
fi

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

# The server writes the number of the display it took once it accepts clients. Without
# -noreset it starts over whenever its last client goes: the check below that the window
# manager is up is such a client, and the window manager connecting while the server
# started over could not open the display.
Xvfb -displayfd 3 -noreset -screen 0 "${TESSALY_SCREEN:-1600x1200x24}" -nolisten tcp \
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
# A window manager announces itself on the root window once it manages windows. Each
# look has a bound of its own: while a window manager that is starting holds the server
# grabbed, the server answers no other client, and a look that hung would outlast the
# deadline.
deadline=$((SECONDS + 60))
until timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if [ $SECONDS -gt $deadline ] || ! kill -0 "$wm" 2>/dev/null; then
        echo "virtual-display: the window manager did not start on display $DISPLAY:" >&2
        cat "$state/wm.log" >&2
        echo "virtual-display: the X server said:" >&2
        cat "$state/server.log" >&2
        exit 2
    fi
    sleep 0.02
done

code=0
"$@" || code=$?
exit $code
