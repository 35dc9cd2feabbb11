#!/usr/bin/env bash
# Builds Velquin Tessaly (the program alone) if needed and starts it in the current
# folder, which becomes its working folder (tessaly.ini and ping.htm live there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target tessaly >&2
app="${BUILD_DIR:-$root/build}/shell/tessaly"
if [ "$(id -u)" -eq 0 ]; then
    echo "tessaly: running as root; Qt WebEngine's sandbox is switched off. Run it as a normal user (see README)." >&2
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "tessaly: no display found; starting the window on a virtual display (Xvfb)." >&2
    exec bash "$root/scripts/virtual-display.sh" "$app" "$@"
fi
exec "$app" "$@"
