#!/usr/bin/env bash
# Builds Velquin Tessaly (the program alone) if needed and starts it in the current
# folder, which becomes its working folder (tessaly.ini and ping.htm live there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The build speaks only when it has something to build or fails; tessaly itself warns
# about running as root.
bash "$root/scripts/build.sh" --target tessaly 2>&1 |
    { grep -v -e '^ninja: no work to do\.$' -e '^\[0/[0-9]*\] Re-checking globbed directories' || true; } >&2
app="${BUILD_DIR:-$root/build}/shell/tessaly"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "tessaly: no display found; starting the window on a virtual display (Xvfb)." >&2
    exec bash "$root/scripts/virtual-display.sh" "$app" "$@"
fi
exec "$app" "$@"
