#!/usr/bin/env bash
# Installs the Debian packages on this machine, tries them, and removes them again,
# checking that nothing of them is left. It changes the system: meant for a test machine.
#   sudo scripts/check-package.sh [--from OLD.deb] tessaly-scan_VERSION_ARCH.deb [tessaly_VERSION_ARCH.deb]
# tessaly-scan alone is what a server gets; with tessaly the window is tried too. --from
# installs an earlier package first (the single tessaly of 3.5, say) with a site enabled,
# and upgrades it.
# tessaly-scan is run inside the test network (scripts/lab; inside ../shared/netlab
# where that exists).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
from=""
if [ "${1:-}" = --from ]; then
    from=$(realpath "${2:?--from needs a package}")
    shift 2
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: check-package.sh [--from OLD.deb] tessaly-scan_….deb [tessaly_….deb]" >&2
    exit 2
fi
debs=()
window=""
for deb in "$@"; do
    debs+=("$(realpath "$deb")")
    case "$(dpkg-deb -f "$deb" Package)" in
        tessaly-scan) ;;
        tessaly) window=yes ;;
        *) echo "check-package: $deb is neither tessaly-scan nor tessaly" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "check-package: needs root" >&2; exit 2; }
for package in tessaly tessaly-scan; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
        echo "check-package: $package is installed already; remove it first" >&2
        exit 2
    fi
done
outer=()
netlab=${NETLAB_BIN:-$root/../shared/netlab}
[ -x "$netlab" ] && outer=("$netlab" --)
passed=0
failed=0
check()
{
    if [ -z "$2" ]; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1: $2"
        failed=$((failed + 1))
    fi
}

qt_before=$(dpkg-query -W -f='${db:Status-Abbrev}' libqt6core6 2>/dev/null)
files=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | grep -v '/$'; done)
export DEBIAN_FRONTEND=noninteractive
if [ -n "$from" ]; then
    why=""
    apt-get install -y -q "$from" >/tmp/check-package.$$.log 2>&1 || why=$(tail -5 /tmp/check-package.$$.log)
    systemctl enable tessaly-scan@lab.service >/dev/null 2>&1 || why="${why:+$why, }systemctl enable failed"
    check "apt-get installs $(basename "$from") and a site is enabled" "$why"
fi
why=""
apt-get install -y -q "${debs[@]}" >/tmp/check-package.$$.log 2>&1 || why=$(tail -5 /tmp/check-package.$$.log)
rm -f /tmp/check-package.$$.log
check "apt-get installs the packages${from:+ over it}" "$why"
if [ -z "$window" ] && [ "$qt_before" != "ii " ]; then
    why=""
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' libqt6core6 2>/dev/null)" != "ii " ] ||
        why="installing tessaly-scan alone installed Qt"
    check "tessaly-scan alone brings no Qt" "$why"
fi

why=""
for file in $files; do
    [ -e "$file" ] || why="${why:+$why, }$file missing"
done
caps=$(getcap /usr/bin/tessaly /usr/bin/tessaly-scan 2>/dev/null)
[ -z "$caps" ] || why="${why:+$why, }capabilities were granted: $caps"
check "its files are in place, and no capability was granted" "$why"

why=""
man -w tessaly-scan >/dev/null 2>&1 || why="man tessaly-scan not found"
# Installed, not enabled; a site enabled before an upgrade stays so.
expected=disabled
[ -z "$from" ] || expected=enabled
out=$(systemctl is-enabled tessaly-scan@lab.service 2>&1)
[ "$out" = "$expected" ] || why="${why:+$why, }tessaly-scan@lab.service is '$out', not $expected"
check "man tessaly-scan works, the service is installed and tessaly-scan@lab is $expected" "$why"
if [ -n "$window" ]; then
    why=""
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY tessaly --version 2>&1) || why="tessaly --version: $out"
    desktop-file-validate /usr/share/applications/*tessaly*.desktop || why="${why:+$why, }desktop entry"
    man -w tessaly >/dev/null 2>&1 || why="${why:+$why, }man tessaly not found"
    check "tessaly --version ($out), the desktop entry and its man page work" "$why"
fi

out=$("${outer[@]}" bash "$root/scripts/lab" -- tessaly-scan 127.0.0.1 2>&1)
code=$?
why=""
[ "$code" -eq 0 ] && grep -Eq $'^127\\.0\\.0\\.1\t[0-9]+\t0\t' <<<"$out" || why="exit $code: $out"
check "tessaly-scan 127.0.0.1 from the package answers inside the lab" "$why"
echo "$out" | sed 's/^/     /'

# A site enabled as the administrator does; removal must disable it.
systemctl enable tessaly-scan@lab.service >/dev/null 2>&1
why=""
apt-get remove -y -q tessaly-scan >/dev/null 2>&1 || why="apt-get remove failed"
out=$(find /etc/systemd/system -name 'tessaly-scan@*')
[ -z "$out" ] || why="${why:+$why, }still enabled: $out"
check "apt-get remove disables an enabled instance" "$why"

why=""
apt-get purge -y -q tessaly tessaly-scan >/dev/null 2>&1 || why="apt-get purge failed"
for package in tessaly tessaly-scan; do
    dpkg-query -W "$package" >/dev/null 2>&1 && why="${why:+$why, }dpkg still knows $package"
done
out=$(find /var/lib/systemd -name '*tessaly*' 2>/dev/null)
[ -z "$out" ] || why="${why:+$why, }left: $out"
for file in $files; do
    [ ! -e "$file" ] || why="${why:+$why, }$file left"
done
[ ! -e /usr/libexec/tessaly ] || why="${why:+$why, }/usr/libexec/tessaly left"
check "apt-get purge removes it and leaves none of its files" "$why"

echo "package install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
