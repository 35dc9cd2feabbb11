#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev libqt6opengl6-dev libgl-dev libxcb1-dev
  libxlsxwriter-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # What the programs load at run time: Qt WebEngine's helper, Qt's platform plugins and
  # SVG icon engine, the system ping.
  libqt6webenginecore6-bin qt6-qpa-plugins libqt6svg6 iputils-ping
  # The registry of the makers of hardware addresses.
  ieee-data
  # The test network (scripts/lab) and the comparisons of the benchmark.
  iproute2 util-linux python3 fping
  # The faults of the lab's routed gateway (scripts/lab --gateway-replies, --gateway-loss).
  nftables
  # The virtual display of the GUI tests, with a window manager.
  xvfb xauth x11-utils openbox xdotool imagemagick
  # The GUI tests' own session bus, on which a fake notification service runs.
  dbus-daemon
  # The tests' window-manager messages go through the X server (tests/support).
  libxcb1-dev
  python3-openpyxl
  fonts-dejavu-core fonts-liberation2
  # Install and package checks: validators, manual pages, dpkg-shlibdeps, lintian.
  desktop-file-utils appstream groff-base dpkg-dev lintian
  # Prometheus' tools for the metrics, the alert rules (promtool) and node_exporter.
  prometheus prometheus-node-exporter
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
