#!/usr/bin/env bash
# Installs the Debian package on this machine, tries it, and removes it again, checking
# that nothing of it is left. It changes the system: meant for a test machine.
#   sudo scripts/check-package.sh tessaly_VERSION_ARCH.deb
# tessaly-scan is run inside the test network (scripts/lab; inside ../shared/netlab
# where that exists).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "${1:?usage: check-package.sh PACKAGE.deb}")
[ "$(id -u)" -eq 0 ] || { echo "check-package: needs root" >&2; exit 2; }
if dpkg-query -W -f='${Status}' tessaly 2>/dev/null | grep -q 'installed'; then
    echo "check-package: tessaly is installed already; remove it first" >&2
    exit 2
fi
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

files=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | grep -v '/$')
export DEBIAN_FRONTEND=noninteractive
why=""
apt-get install -y -q "$deb" >/tmp/check-package.$$.log 2>&1 || why=$(tail -5 /tmp/check-package.$$.log)
rm -f /tmp/check-package.$$.log
check "apt-get installs the package" "$why"

why=""
for file in $files; do
    [ -e "$file" ] || why="${why:+$why, }$file missing"
done
caps=$(getcap /usr/bin/tessaly /usr/bin/tessaly-scan 2>/dev/null)
[ -z "$caps" ] || why="${why:+$why, }capabilities were granted: $caps"
check "its files are in place, and no capability was granted" "$why"

why=""
out=$(env -u DISPLAY -u WAYLAND_DISPLAY tessaly --version 2>&1) || why="tessaly --version: $out"
desktop-file-validate /usr/share/applications/*tessaly*.desktop || why="${why:+$why, }desktop entry"
man -w tessaly-scan >/dev/null 2>&1 || why="${why:+$why, }man tessaly-scan not found"
check "tessaly --version ($out), the desktop entry and the man pages work" "$why"

out=$("${outer[@]}" bash "$root/scripts/lab" -- tessaly-scan 127.0.0.1 2>&1)
code=$?
why=""
[ "$code" -eq 0 ] && grep -Eq $'^127\\.0\\.0\\.1\t[0-9]+\t0\t' <<<"$out" || why="exit $code: $out"
check "tessaly-scan 127.0.0.1 from the package answers inside the lab" "$why"
echo "$out" | sed 's/^/     /'

why=""
apt-get purge -y -q tessaly >/dev/null 2>&1 || why="apt-get purge failed"
dpkg-query -W tessaly >/dev/null 2>&1 && why="${why:+$why, }dpkg still knows tessaly"
for file in $files; do
    [ ! -e "$file" ] || why="${why:+$why, }$file left"
done
[ ! -e /usr/libexec/tessaly ] || why="${why:+$why, }/usr/libexec/tessaly left"
check "apt-get purge removes it and leaves none of its files" "$why"

echo "package install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
