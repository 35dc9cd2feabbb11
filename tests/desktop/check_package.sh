#!/usr/bin/env bash
# Makes the Debian package of the build, as `cpack -G DEB` does, and checks it without
# installing it: its fields and dependencies, that it brings no maintainer script (it
# widens no privilege by itself), its files, and that its programs run from it.
# scripts/check-package.sh installs and removes it for real.
#   check_package.sh BUILD_DIR
set -uo pipefail
build=$1
id=example.velquin.tessaly
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check()
{
    local what=$1 why=$2
    if [ -z "$why" ]; then
        echo "ok   $what"
        passed=$((passed + 1))
    else
        echo "FAIL $what: $why"
        failed=$((failed + 1))
    fi
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL cpack -G DEB"
    exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ "$(wc -l <<<"$deb")" -eq 1 ] && [ -n "$deb" ] || { echo "FAIL one package expected: $deb"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }

why=""
[ "$(field Package)" = tessaly ] || why="Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || why="${why:+$why, }Architecture is $(field Architecture)"
[ "$(field Section)" = net ] || why="${why:+$why, }Section is $(field Section)"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$build/shell/tessaly" --version | awk '{ print $NF }')
[ "$(field Version)" = "$version" ] || why="${why:+$why, }Version $(field Version), the program says $version"
check "the package is tessaly $version for $(dpkg --print-architecture), section net" "$why"

depends=$(field Depends)
why=""
# From dpkg-shlibdeps (what the programs link) and declared (what they load or run).
for package in libc6 libqt6core6 libqt6widgets6 libqt6webenginewidgets6 \
    libqt6webenginecore6-bin qt6-qpa-plugins libqt6svg6 libxlsxwriter4 iputils-ping; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || why="${why:+$why, }no $package"
done
check "it depends on the libraries the programs link and on what they load at run time" \
    "${why:+$why (Depends: $depends)}"

why=""
for package in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends"); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
        apt-cache show "$package" >/dev/null 2>&1 || why="${why:+$why, }$package is unknown"
done
check "every dependency names a package this system knows" "$why"

control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ')
why=""
[ "$control" = "control md5sums " ] || why="control files: $control"
check "it brings no maintainer script: installing it grants nothing" "$why"

expected="./usr/bin/tessaly
./usr/bin/tessaly-scan
./usr/lib/systemd/system/tessaly-scan@.service
./usr/libexec/tessaly/tessaly-desktop
./usr/share/applications/$id.desktop
./usr/share/bash-completion/completions/tessaly-scan
./usr/share/doc/tessaly/copyright
./usr/share/doc/tessaly/examples/scan-SITE.conf
./usr/share/doc/tessaly/tessaly.rules.yml
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/tessaly-scan.1.gz
./usr/share/man/man1/tessaly.1.gz
./usr/share/metainfo/$id.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
owners=$(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u | tr '\n' ' ')
why=""
[ "$files" = "$expected" ] || why="files: $(tr '\n' ' ' <<<"$files")"
[ "$owners" = "root/root " ] || why="${why:+$why, }owners: $owners"
check "it holds the programs, launcher, entry, icon, metainfo, copyright and compressed man pages, owned by root" "$why"

dpkg-deb -x "$deb" "$work/root"
why=""
grep -qx "Exec=/usr/libexec/tessaly/tessaly-desktop" "$work/root/usr/share/applications/$id.desktop" ||
    why="$(grep '^Exec=' "$work/root/usr/share/applications/$id.desktop")"
grep -q '^exec "/usr/bin/tessaly"' "$work/root/usr/libexec/tessaly/tessaly-desktop" ||
    why="${why:+$why, }launcher: $(grep '^exec' "$work/root/usr/libexec/tessaly/tessaly-desktop")"
grep -q '^ExecStart=/usr/bin/tessaly-scan ' "$work/root/usr/lib/systemd/system/tessaly-scan@.service" ||
    why="${why:+$why, }unit: $(grep '^ExecStart=' "$work/root/usr/lib/systemd/system/tessaly-scan@.service")"
check "its desktop entry, launcher and service unit name the programs where the package puts them" "$why"

why=""
for program in tessaly tessaly-scan; do
    readelf -S "$work/root/usr/bin/$program" | grep -q '\.debug_info' && why="${why:+$why, }$program is not stripped"
done
code=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/tessaly" --version 2>&1) || code=$?
[ "$code" -eq 0 ] && [ "$out" = "tessaly (Velquin Tessaly) $version" ] || why="${why:+$why, }tessaly --version: $out"
code=0
out=$("$work/root/usr/bin/tessaly-scan" --help 2>&1) || code=$?
[ "$code" -eq 0 ] && [[ $out == Usage:* ]] || why="${why:+$why, }tessaly-scan --help: $out"
check "its programs are stripped and run" "$why"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
