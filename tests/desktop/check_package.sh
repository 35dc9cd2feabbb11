#!/usr/bin/env bash
# Makes the Debian packages of the build, as `cpack -G DEB` does, and checks them without
# touching the system: tessaly-scan (the command line and its service, no Qt) and tessaly
# (the window, on tessaly-scan). Their fields and dependencies, their files (none in
# both), the maintainer scripts, lintian where it is installed, and, as root, install,
# upgrade from the single package of 3.5, removal with an instance enabled and purge in a
# throwaway dpkg root. scripts/check-package.sh installs them for real.
#   check_package.sh BUILD_DIR
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
id=example.velquin.tessaly
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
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
arch=$(dpkg --print-architecture)
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$build/shell/tessaly" --version | awk '{ print $NF }')
scan=$work/out/tessaly-scan_${version}_$arch.deb
window=$work/out/tessaly_${version}_$arch.deb
made=$(cd "$work/out" && ls -- *.deb | tr '\n' ' ')
[ "$made" = "tessaly-scan_${version}_$arch.deb tessaly_${version}_$arch.deb " ] ||
    { echo "FAIL two packages expected, tessaly-scan and tessaly $version: $made"; exit 1; }

field() { dpkg-deb -f "$1" "$2"; }
has() { grep -Eq "(^|, )$2( |,|$)" <<<"$1"; }

why=""
for deb in "$scan" "$window"; do
    name=$(basename "$deb" | cut -d_ -f1)
    [ "$(field "$deb" Package)" = "$name" ] || why="${why:+$why, }Package is $(field "$deb" Package)"
    [ "$(field "$deb" Version)" = "$version" ] || why="${why:+$why, }$name: Version $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$arch" ] || why="${why:+$why, }$name: Architecture $(field "$deb" Architecture)"
    [ "$(field "$deb" Section)" = net ] || why="${why:+$why, }$name: Section $(field "$deb" Section)"
    changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/changelog.gz" | gunzip | head -1)
    [[ $changelog == "tessaly ($version) "* ]] || why="${why:+$why, }$name's changelog begins '$changelog'"
done
check "tessaly-scan and tessaly $version for $arch, section net, each with its changelog's entry" "$why"

depends=$(field "$scan" Depends)
why=""
has "$depends" libc6 || why="no libc6"
qt=$(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr ' ' '\n' | grep -Ei 'qt|webengine|x11|xcb|gl')
[ -z "$qt" ] || why="${why:+$why, }it depends on $qt"
[ "$(field "$scan" Replaces)" = "tessaly (<< $version)" ] || why="${why:+$why, }Replaces: $(field "$scan" Replaces)"
[ "$(field "$scan" Breaks)" = "tessaly (<< $version)" ] || why="${why:+$why, }Breaks: $(field "$scan" Breaks)"
check "tessaly-scan depends on no Qt nor display library, and takes its files over from tessaly < $version" \
    "${why:+$why (Depends: $depends)}"

depends=$(field "$window" Depends)
why=""
# From dpkg-shlibdeps (what the program links) and declared (what it loads or runs).
for package in "tessaly-scan \(= $version\)" libc6 libqt6core6 libqt6widgets6 libqt6webenginewidgets6 \
    libqt6webenginecore6-bin qt6-qpa-plugins libqt6svg6 libxlsxwriter4 iputils-ping; do
    has "$depends" "$package" || why="${why:+$why, }no $package"
done
check "tessaly depends on tessaly-scan of its version, the libraries it links and what it loads" \
    "${why:+$why (Depends: $depends)}"

why=""
for package in $(for deb in "$scan" "$window"; do field "$deb" Depends; field "$deb" Recommends; done |
    sed 's/([^)]*)//g; s/[,|]/ /g'); do
    [ "$package" = tessaly-scan ] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
        apt-cache show "$package" >/dev/null 2>&1 || why="${why:+$why, }$package is unknown"
done
check "every dependency and recommendation names a package this system knows" "$why"

files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort; }
expected_scan="./usr/bin/tessaly-scan
./usr/lib/systemd/system/tessaly-scan@.service
./usr/share/bash-completion/completions/tessaly-scan
./usr/share/doc/tessaly-scan/changelog.gz
./usr/share/doc/tessaly-scan/copyright
./usr/share/doc/tessaly-scan/examples/scan-SITE.conf
./usr/share/doc/tessaly-scan/tessaly.rules.yml
./usr/share/man/man1/tessaly-scan.1.gz"
expected_window="./usr/bin/tessaly
./usr/libexec/tessaly/tessaly-desktop
./usr/share/applications/$id.desktop
./usr/share/doc/tessaly/changelog.gz
./usr/share/doc/tessaly/copyright
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/tessaly.1.gz
./usr/share/metainfo/$id.metainfo.xml"
why=""
[ "$(files_of "$scan")" = "$expected_scan" ] || why="tessaly-scan: $(files_of "$scan" | tr '\n' ' ')"
[ "$(files_of "$window")" = "$expected_window" ] || why="${why:+$why, }tessaly: $(files_of "$window" | tr '\n' ' ')"
both=$(LC_ALL=C comm -12 <(files_of "$scan") <(files_of "$window"))
[ -z "$both" ] || why="${why:+$why, }in both: $both"
owners=$(for deb in "$scan" "$window"; do dpkg-deb -c "$deb" | awk '{ print $2 }'; done | sort -u | tr '\n' ' ')
[ "$owners" = "root/root " ] || why="${why:+$why, }owners: $owners"
check "each package holds its own files, none is in both, all owned by root" "$why"

control_of() { dpkg-deb --ctrl-tarfile "$1" | tar -tv | awk '$6 != "./" { sub(/^\.\//, "", $6); print $1, $6 }' | LC_ALL=C sort -k2 | tr '\n' ' '; }
why=""
[ "$(control_of "$window")" = "-rw-r--r-- control -rw-r--r-- md5sums " ] ||
    why="tessaly: $(control_of "$window")"
[ "$(control_of "$scan")" = "-rw-r--r-- control -rw-r--r-- md5sums -rwxr-xr-x postinst -rwxr-xr-x postrm -rwxr-xr-x prerm " ] ||
    why="${why:+$why, }tessaly-scan: $(control_of "$scan")"
mkdir "$work/control"
dpkg-deb -e "$scan" "$work/control"
for script in postinst prerm postrm; do
    cmp -s "$work/control/$script" "$source_dir/packaging/tessaly-scan/$script" ||
        why="${why:+$why, }$script differs from packaging/tessaly-scan/$script"
done
check "only tessaly-scan has maintainer scripts (postinst, prerm, postrm), executable" "$why"

# What the scripts do with systemd, read from them: a run below can only show what they do
# without a running systemd.
strip_comments() { sed 's/#.*//' "$work/control/$1"; }
why=""
strip_comments postinst | grep -Eq 'systemctl[^|]* (enable|start)|deb-systemd-invoke (start|enable)' &&
    why="postinst enables or starts a unit"
strip_comments postinst | grep -q "deb-systemd-helper --quiet was-enabled 'tessaly-scan@.service'" ||
    why="${why:+$why, }postinst enables the unit without was-enabled"
strip_comments postinst | grep -q "deb-systemd-helper update-state 'tessaly-scan@.service'" ||
    why="${why:+$why, }postinst keeps no state for purge"
strip_comments prerm | grep -q "deb-systemd-invoke stop 'tessaly-scan@\*.service'" ||
    why="${why:+$why, }prerm does not stop every instance"
strip_comments postrm | grep -q "deb-systemd-helper purge 'tessaly-scan@.service'" ||
    why="${why:+$why, }postrm does not purge the unit's state"
for script in postinst prerm postrm; do
    out=$(sh -n "$work/control/$script" 2>&1) || why="${why:+$why, }$script: $out"
    # Running systemd, as debhelper writes it: only on the live system, never for DPKG_ROOT.
    strip_comments "$script" | grep -E 'systemctl --system|deb-systemd-invoke' | grep -vq '^\s*$' &&
        ! strip_comments "$script" | grep -q '\[ -z "${DPKG_ROOT:-}" \] && \[ -d /run/systemd/system \]' &&
        why="${why:+$why, }$script talks to systemd unguarded"
done
check "the scripts install the unit disabled, stop instances on removal, purge its state" "$why"

dpkg-deb -x "$scan" "$work/root"
dpkg-deb -x "$window" "$work/root"
why=""
grep -qx "Exec=/usr/libexec/tessaly/tessaly-desktop" "$work/root/usr/share/applications/$id.desktop" ||
    why="$(grep '^Exec=' "$work/root/usr/share/applications/$id.desktop")"
grep -q '^exec "/usr/bin/tessaly"' "$work/root/usr/libexec/tessaly/tessaly-desktop" ||
    why="${why:+$why, }launcher: $(grep '^exec' "$work/root/usr/libexec/tessaly/tessaly-desktop")"
grep -q '^ExecStart=/usr/bin/tessaly-scan ' "$work/root/usr/lib/systemd/system/tessaly-scan@.service" ||
    why="${why:+$why, }unit: $(grep '^ExecStart=' "$work/root/usr/lib/systemd/system/tessaly-scan@.service")"
check "the desktop entry, launcher and service unit name the programs where the packages put them" "$why"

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
check "the programs are stripped and run" "$why"

# A build for packages (TESSALY_DEB_HARDENING, the release preset) has Debian's hardening.
hardened=$(sed -n 's/^TESSALY_DEB_HARDENING:BOOL=//p' "$build/CMakeCache.txt")
if [ "$hardened" = ON ]; then
    why=""
    for program in tessaly tessaly-scan; do
        binary=$work/root/usr/bin/$program
        header=$(readelf -h "$binary")
        dynamic=$(readelf -d "$binary")
        segments=$(readelf -l "$binary")
        symbols=$(readelf --dyn-syms -W "$binary")
        grep -q 'Type:.*DYN' <<<"$header" || why="${why:+$why, }$program is no PIE"
        grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || why="${why:+$why, }$program: no bind-now"
        grep -q GNU_RELRO <<<"$segments" || why="${why:+$why, }$program: no relro"
        grep -q '__stack_chk_fail' <<<"$symbols" || why="${why:+$why, }$program: no stack protector"
        grep -Eq '__[a-z]+_chk@' <<<"$symbols" || why="${why:+$why, }$program: not fortified"
    done
    check "the programs are PIE, bind-now, relro, stack-protected and fortified" "$why"
fi

if command -v lintian >/dev/null; then
    # A build for the tests is not hardened (the release preset is): only there may lintian
    # see that.
    suppress=""
    [ "$hardened" = ON ] || suppress="--suppress-tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,hardening-no-relro"
    code=0
    # shellcheck disable=SC2086 # $suppress is empty or an option and its value
    out=$(lintian --no-cfg --fail-on error,warning --display-level '>=warning' $suppress "$scan" "$window" \
        2>"$work/lintian.err") || code=$?
    [ "$code" -eq 0 ] || out="$out $(cat "$work/lintian.err")"
    check "lintian finds no error nor warning in either package" "${out:+$out}$([ "$code" -eq 0 ] || echo " (exit $code)")"
else
    echo "skipped lintian: it is not installed"
fi

# Install, upgrade, removal and purge in a throwaway root: dpkg --root, its maintainer
# scripts run outside a chroot with DPKG_ROOT set (deb-systemd-helper works below it, and
# the scripts call systemctl only where a systemd runs and DPKG_ROOT is empty). The root has
# none of the libraries, so dependencies are not checked there.
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped install into a throwaway root: needs root for dpkg --root"
else
    root=$work/dpkg-root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    host_state=$(ls /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked 2>/dev/null | grep -c tessaly)
    in_root() { dpkg --root="$root" --force-script-chrootless --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
    status_of() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version} ${db:Status-Abbrev}' "$1" 2>/dev/null; }

    # 3.5, one package holding both programs, as cpack made it: the same files, the
    # documentation under tessaly, no maintainer script.
    old=$work/old
    mkdir -p "$old/DEBIAN"
    cp -a "$work/root/usr" "$old/"
    mkdir -p "$old/usr/share/doc/tessaly/examples"
    mv "$old/usr/share/doc/tessaly-scan/examples/scan-SITE.conf" "$old/usr/share/doc/tessaly/examples/"
    mv "$old/usr/share/doc/tessaly-scan/tessaly.rules.yml" "$old/usr/share/doc/tessaly/"
    rm -r "$old/usr/share/doc/tessaly-scan" "$old/usr/share/doc/tessaly/changelog.gz"
    printf 'Package: tessaly\nVersion: 3.5\nArchitecture: %s\nMaintainer: x <x@velquin.example>\nDescription: the single package of 3.5\n' \
        "$arch" >"$old/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$old" "$work/tessaly_3.5.deb" >/dev/null

    why=""
    in_root -i "$work/tessaly_3.5.deb" || why="installing 3.5: $(grep -i error "$work/dpkg.log" | head -3)"
    # The administrator enables a site.
    wants=$root/etc/systemd/system/multi-user.target.wants
    mkdir -p "$wants"
    ln -s /usr/lib/systemd/system/tessaly-scan@.service "$wants/tessaly-scan@office.service"
    # As apt does it: the old tessaly is deconfigured while tessaly-scan breaks it.
    in_root --auto-deconfigure -i "$scan" "$window" || why="${why:+$why, }upgrading: $(grep -iE 'error|overwrite|break' "$work/dpkg.log" | head -3)"
    [ "$(status_of tessaly)" = "$version ii " ] || why="${why:+$why, }tessaly is '$(status_of tessaly)'"
    [ "$(status_of tessaly-scan)" = "$version ii " ] || why="${why:+$why, }tessaly-scan is '$(status_of tessaly-scan)'"
    for file in $expected_scan $expected_window; do
        [ -f "$root/$file" ] || why="${why:+$why, }${file#.} missing"
    done
    for file in usr/share/doc/tessaly/examples/scan-SITE.conf usr/share/doc/tessaly/tessaly.rules.yml; do
        [ ! -e "$root/$file" ] || why="${why:+$why, }/$file of 3.5 left"
    done
    [ -L "$wants/tessaly-scan@office.service" ] || why="${why:+$why, }the enabled instance lost its link"
    links=$(cd "$root/etc/systemd/system" && find . -type l | grep -v '^\./multi-user.target.wants/tessaly-scan@office.service$')
    [ -z "$links" ] || why="${why:+$why, }the upgrade enabled $links"
    check "3.5's single package upgrades to tessaly-scan and tessaly $version, an enabled site stays, nothing else is enabled" "$why"

    why=""
    in_root -r tessaly tessaly-scan || why="removing: $(tail -3 "$work/dpkg.log")"
    [ ! -e "$wants/tessaly-scan@office.service" ] && [ ! -L "$wants/tessaly-scan@office.service" ] ||
        why="${why:+$why, }the instance is still enabled"
    for file in $expected_scan $expected_window; do
        [ ! -e "$root/$file" ] || why="${why:+$why, }${file#.} left"
    done
    [ "$(status_of tessaly-scan)" = "$version rc " ] || why="${why:+$why, }tessaly-scan is '$(status_of tessaly-scan)'"
    check "removal disables the enabled instance and takes the files" "$why"

    why=""
    in_root -P tessaly tessaly-scan || why="purging: $(tail -3 "$work/dpkg.log")"
    [ -z "$(status_of tessaly-scan)$(status_of tessaly)" ] || why="${why:+$why, }dpkg still knows them"
    left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o \( -type f -o -type l \) -print | grep -i tessaly)
    [ -z "$left" ] || why="${why:+$why, }left: $left"
    now=$(ls /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked 2>/dev/null | grep -c tessaly)
    [ "$now" = "$host_state" ] || why="${why:+$why, }the scripts changed this machine's systemd state"
    check "purge leaves nothing of either package, and the machine's own systemd state is untouched" "$why"
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
