#!/usr/bin/env bash
# Builds Velquin Tessaly if needed and starts it in the current folder, which becomes its
# working folder (tessaly.ini and ping.htm live there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" >&2
app="$root/build/tessaly"
if [ "$(id -u)" -eq 0 ]; then
  echo "tessaly: running as root; Qt WebEngine's sandbox is switched off. Run it as a normal user (see README)." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tessaly: no display found; starting the window on a virtual display (Xvfb)." >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$app" "$@"
fi
exec "$app" "$@"
