#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a user get:
# exactly the expected files, a desktop entry and AppStream data that their validators
# accept, the launcher's data folder, manual pages without warnings, and the programs'
# answers to --help and --version without a display.
#   check_install.sh BUILD_DIR
set -uo pipefail
build=$1
id=example.velquin.tessaly
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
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

# Runs a command without any display; sets code, out and err.
headless()
{
    code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" >"$work/out" 2>"$work/err" || code=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL cmake --install"
    exit 1
fi

expected="bin/tessaly
bin/tessaly-scan
lib/systemd/system/tessaly-scan@.service
libexec/tessaly/tessaly-desktop
share/applications/$id.desktop
share/bash-completion/completions/tessaly-scan
share/doc/tessaly-scan/changelog
share/doc/tessaly-scan/copyright
share/doc/tessaly-scan/examples/scan-SITE.conf
share/doc/tessaly-scan/tessaly.rules.yml
share/doc/tessaly/changelog
share/doc/tessaly/copyright
share/icons/hicolor/scalable/apps/$id.svg
share/man/man1/tessaly-scan.1
share/man/man1/tessaly.1
share/metainfo/$id.metainfo.xml"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
why=""
[ "$installed" = "$expected" ] || why="installed: $(tr '\n' ' ' <<<"$installed")"
check "cmake --install puts exactly the programs, launcher, entry, icon, metainfo, copyrights, changelogs, man pages" "$why"

# The component of the package tessaly-scan alone, for a server: nothing of the window.
if cmake --install "$build" --prefix "$work/scan" --component scan >"$work/install.log" 2>&1; then
    installed=$(cd "$work/scan" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
    expected_scan=$(grep -E 'tessaly-scan|/tessaly-scan/' <<<"$expected")
    why=""
    [ "$installed" = "$expected_scan" ] || why="installed: $(tr '\n' ' ' <<<"$installed")"
else
    why=$(cat "$work/install.log")
fi
check "cmake --install --component scan puts the command line, its service and documents alone" "$why"

why=""
for program in bin/tessaly bin/tessaly-scan libexec/tessaly/tessaly-desktop; do
    [ -x "$prefix/$program" ] || why="${why:+$why, }$program is not executable"
done
check "programs and launcher are executable" "$why"

desktop=$prefix/share/applications/$id.desktop
why=$(desktop-file-validate "$desktop" 2>&1)
check "desktop-file-validate accepts the desktop entry" "$why"
why=""
grep -qx "Exec=$prefix/libexec/tessaly/tessaly-desktop" "$desktop" ||
    why="Exec is $(grep '^Exec=' "$desktop")"
grep -qx "TryExec=$prefix/bin/tessaly" "$desktop" ||
    why="${why:+$why, }TryExec is $(grep '^TryExec=' "$desktop")"
grep -qx "Icon=$id" "$desktop" || why="${why:+$why, }Icon is $(grep '^Icon=' "$desktop")"
check "the entry starts the installed launcher and names the installed icon" "$why"

why=""
grep -q "^ExecStart=$prefix/bin/tessaly-scan --watch 60 " "$prefix/lib/systemd/system/tessaly-scan@.service" ||
    why="$(grep '^ExecStart=' "$prefix/lib/systemd/system/tessaly-scan@.service")"
check "the service unit starts the installed tessaly-scan" "$why"

metainfo=$prefix/share/metainfo/$id.metainfo.xml
why=""
appstreamcli validate --no-net "$metainfo" >"$work/as.log" 2>&1 || why=$(cat "$work/as.log")
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    why="${why:+$why, }the launchable is not $id.desktop"
check "appstreamcli validate accepts the metainfo, which names the entry" "$why"

why=""
for page in tessaly tessaly-scan; do
    warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
    [ -z "$warnings" ] || why="${why:+$why, }$page.1: $warnings"
    grep -q 'ping_group_range' "$prefix/share/man/man1/$page.1" &&
        grep -q 'setcap cap_net_raw' "$prefix/share/man/man1/$page.1" ||
        why="${why:+$why, }$page.1 does not explain the sysctl and setcap"
done
check "man pages format without warnings and explain the ICMP permission" "$why"

# The programs themselves, without a display.
why=""
for option in --help -h; do
    headless "$prefix/bin/tessaly" $option
    [ "$code" -eq 0 ] || why="${why:+$why, }$option: exit $code"
    [[ $out == "Usage: tessaly "* ]] || why="${why:+$why, }$option: stdout: $out"
    [ -z "$err" ] || why="${why:+$why, }$option: stderr: $err"
done
check "tessaly --help and -h answer on stdout and exit, without a display" "$why"

version=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -1)  # the newest release comes first
headless "$prefix/bin/tessaly" --version
why=""
[ "$code" -eq 0 ] || why="exit $code"
[ "$out" = "tessaly (Velquin Tessaly) $version" ] ||
    why="${why:+$why, }says '$out', the metainfo's release is $version"
check "tessaly --version names the release of the metainfo" "$why"

headless "$prefix/bin/tessaly"
why=""
[ "$code" -eq 1 ] || why="exit $code"
[ -z "$out" ] || why="${why:+$why, }stdout: $out"
grep -q 'no graphical display' <<<"$err" && grep -q 'application menu' <<<"$err" ||
    why="${why:+$why, }stderr: $err"
! grep -Eqi 'run\.sh|xvfb|scripts/' <<<"$err" || why="${why:+$why, }points to the scripts: $err"
check "tessaly without a display says what to do, in words for a person" "$why"

code=0
QT_QPA_PLATFORM=offscreen "$prefix/bin/tessaly" --no-such-option >"$work/out" 2>"$work/err" || code=$?
why=""
[ "$code" -eq 2 ] || why="exit $code"
grep -q "unknown argument '--no-such-option'" "$work/err" || why="${why:+$why, }stderr: $(cat "$work/err")"
check "tessaly refuses an argument that neither it nor Qt knows" "$why"

headless "$prefix/bin/tessaly-scan" --help
why=""
[ "$code" -eq 0 ] && [[ $out == Usage:* ]] || why="exit $code, stdout: $out"
check "the installed tessaly-scan runs" "$why"

# The launcher, with a stand-in for the program that tells where it was started.
mv "$prefix/bin/tessaly" "$work/tessaly.real"
printf '#!/bin/sh\necho "$PWD|$*"\n' >"$prefix/bin/tessaly"
chmod +x "$prefix/bin/tessaly"
home=$work/user
mkdir -p "$home"
why=""
while IFS='|' read -r data expected_folder; do
    expected_folder=${expected_folder//@/$work}
    code=0
    said=$(env -i HOME="$home" PATH=/usr/bin:/bin ${data:+XDG_DATA_HOME="${data//@/$work}"} \
        "$prefix/libexec/tessaly/tessaly-desktop" 2>&1) || code=$?
    if [ "$code" -ne 0 ] || [ "$said" != "$expected_folder|" ]; then
        why="${why:+$why; }XDG_DATA_HOME='$data': exit $code, said '$said'"
    elif [ "$(stat -c %a "$expected_folder")" != 700 ]; then
        why="${why:+$why; }$expected_folder has mode $(stat -c %a "$expected_folder")"
    fi
done <<'EOF'
|@/user/.local/share/tessaly
@/data|@/data/tessaly
relative/data|@/user/.local/share/tessaly
EOF
check "the launcher starts the program in \$XDG_DATA_HOME/tessaly, made private when missing" "$why"

mkdir -p "$work/data-ro"
echo "not a folder" >"$work/data-ro/tessaly"
code=0
said=$(env -i HOME="$home" XDG_DATA_HOME="$work/data-ro" "$prefix/libexec/tessaly/tessaly-desktop" 2>&1) ||
    code=$?
why=""
[ "$code" -eq 1 ] && grep -q "cannot open the data folder $work/data-ro/tessaly" <<<"$said" ||
    why="exit $code, said '$said'"
check "the launcher says so when the data folder cannot be made" "$why"

echo "desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
