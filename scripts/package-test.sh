#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tests Tolvane's Debian package the way a user meets it: builds the package, checks it with
# lintian (no error or warning may remain), installs it with apt-get, creates an ordinary user,
# and as that user runs the installed program: --version, --help, a --send to an FTP server on
# 127.0.0.1 with a copy of the sample template (the upload must be byte-exact and the store must
# appear in the user's data directory), a second --send that finds nothing to do, and the
# desktop entry's command. Then it purges the package, checks that its files are gone, and
# deletes the user.
#   scripts/package-test.sh [build-dir]      (default: build/, already configured)
# Installing a package and adding a user need root: as another user it goes through password-less
# sudo, and without either it skips with a line saying so (under CI=true that is a failure).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
export PATH="$PATH:/usr/sbin:/sbin" # useradd, userdel and runuser live there

say() { echo "== package test: $*"; }
fail() { echo "package test FAILED: $*" >&2; exit 1; }
skip() {
    if [[ "${CI:-}" == true ]]; then fail "$1 (CI must run this test)"; fi
    say "SKIPPED: $1"
    exit 0
}

if [[ $(id -u) -eq 0 ]]; then
    as_root() { "$@"; }
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root() { sudo -n "$@"; }
else
    skip "installing a package and adding a user need root or password-less sudo (run: sudo $0)"
fi
if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q "install ok installed"; then
    skip "a tolvane package is already installed here, and this test would replace and remove it"
fi

say "building the package"
cmake --build "$build" --target package
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb_name="tolvane_${version}_$(dpkg --print-architecture).deb"
[[ -f "$build/$deb_name" ]] || fail "the build made no $deb_name"
depends="$(dpkg-deb -f "$build/$deb_name" Depends)"
for lib in libqt6widgets6 libqt6network6 libsqlite3-0 libsodium23; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
say "$deb_name: $(stat -c %s "$build/$deb_name") bytes, Depends: $depends"

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-package.XXXXXX")"
chmod 755 "$work" # apt reads the package as its own sandbox user
user="tolvane-test-$$"
installed=false
user_made=false
server_pid=""
cleanup() {
    set +e
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
    if $installed; then as_root apt-get purge -y -q tolvane >/dev/null; fi
    if $user_made; then as_root userdel -r "$user" 2>/dev/null; fi
    as_root rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cp "$build/$deb_name" "$work/"
chmod 644 "$work/$deb_name"

# Debian's own checker, as an archive would run it: any error or warning fails the test. It
# needs no network, and is not meant to run as root, so root hands it to nobody.
say "lintian"
if [[ $(id -u) -eq 0 ]]; then
    lint() { (cd / && runuser -u nobody -- env -i PATH=/usr/bin:/bin LANG=C.UTF-8 lintian "$@"); }
else
    lint() { lintian "$@"; }
fi
lint --fail-on error,warning --display-info "$work/$deb_name" || fail "lintian found errors or warnings"
# The contact and home page are the build's TOLVANE_MAINTAINER and TOLVANE_HOMEPAGE: never an
# address of the example domains.
for field in Maintainer Homepage; do
    value="$(dpkg-deb -f "$work/$deb_name" "$field")"
    if [[ "$value" =~ example\.(org|com|net)|\.example([^.a-z]|$) ]]; then
        fail "$field names a placeholder: $value"
    fi
done

say "installing"
installed=true
as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q -o DPkg::Lock::Timeout=300 "$work/$deb_name"
dpkg-query -W -f='${Status}' tolvane | grep -q "install ok installed" || fail "not installed"
mapfile -t package_files < <(dpkg -L tolvane | while read -r f; do [[ -f "$f" ]] && echo "$f"; done)
for f in /usr/bin/tolvane /usr/share/applications/tolvane.desktop /usr/share/man/man1/tolvane.1.gz \
         /usr/share/doc/tolvane/README.md /usr/share/doc/tolvane/copyright \
         /usr/share/doc/tolvane/changelog.gz /usr/share/tolvane/whatsnew-template.html \
         /usr/share/icons/hicolor/48x48/apps/tolvane.png \
         /usr/share/icons/hicolor/scalable/apps/tolvane.svg \
         "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tolvane/tolvane-window.so" \
         "/usr/lib/systemd/user/tolvane-watch@.service" \
         "/usr/lib/systemd/user/tolvane-publish@.service" \
         "/usr/lib/systemd/user/tolvane-publish@.timer"; do
    printf '%s\n' "${package_files[@]}" | grep -qx "$f" || fail "the package does not install $f"
done
desktop-file-validate /usr/share/applications/tolvane.desktop || fail "the desktop entry is not valid"
changelog_version="$(zcat /usr/share/doc/tolvane/changelog.gz | dpkg-parsechangelog -l - -S Version)"
[[ "$changelog_version" == "$version" ]] ||
    fail "the changelog's newest entry is $changelog_version, not $version"

as_root useradd --create-home --shell /bin/bash "$user"
user_made=true
home="$(getent passwd "$user" | cut -d: -f6)"
# A clean login environment: no XDG_DATA_HOME, XDG_CONFIG_HOME or TEMP, so their defaults are
# what is tested, with the shared /tmp. The runtime folder that a login session provides lies in
# the user's home, so that Qt leaves no folder of the user in /tmp once the user is deleted.
as_user() {
    as_root runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
        PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$home/.run" "$@"
}
as_user mkdir -m 0700 "$home/.run"

say "as $user: the systemd user units load"
# An instance of each template, as `systemctl --user enable tolvane-watch@NAME` makes it; verify
# checks every setting, that the program named by ExecStart is there and that the manual page
# of Documentation= opens (where man is installed).
units="$(as_user mktemp -d)"
for unit in tolvane-watch@.service tolvane-publish@.service tolvane-publish@.timer; do
    as_user cp "/usr/lib/systemd/user/$unit" "$units/${unit/@./@site.}"
done
man_check=yes
command -v man >/dev/null || man_check=no
(cd "$units" && as_user systemd-analyze --user --man="$man_check" verify \
    tolvane-watch@site.service tolvane-publish@site.service tolvane-publish@site.timer) ||
    fail "systemd-analyze verify refuses the user units"
as_user rm -rf "$units"

say "as $user: --version and --help"
out="$(as_user tolvane --version)"
[[ "$out" == *"$version"* ]] || fail "--version printed: $out"
data="$home/.local/share/tolvane"
out="$(as_user tolvane --help)"
[[ "$out" == *"store          $data/tolvane.mdb"* && "$out" == *"/usr/bin holds installed programs"* ]] ||
    fail "--help does not name the user's data directory: $out"
# Root may write to /usr/bin, but the files of a run are still no part of the package's folder.
say "as root: --help names a data directory in root's home, not /usr/bin"
root_home="$work/root-home"
out="$(as_root env -i HOME="$root_home" PATH=/usr/bin:/bin LANG=C.UTF-8 tolvane --help 2>/dev/null)"
[[ "$out" == *"store          $root_home/.local/share/tolvane/tolvane.mdb"* &&
   "$out" == *"/usr/bin holds installed programs"* ]] ||
    fail "--help as root does not name root's data directory: $out"

# The FTP server, on a free port of 127.0.0.1.
mkdir -p "$work/server/www/news"
/usr/bin/python3 "$here/scripts/ftp-server.py" "$work/server" ann ann-password \
    > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^port //p' "$work/server.out")"
    [[ -n "$port" ]] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; fail "the FTP server did not start"; }
    sleep 0.1
done
[[ -n "$port" ]] || fail "the FTP server did not start"

# The user's site, template and settings, made as that user in their own home.
as_user mkdir -p "$home/site/sub" "$home/.config"
as_user tee "$home/site/index.html" > /dev/null <<< '<html><body>home</body></html>'
as_user tee "$home/site/sub/page.html" > /dev/null <<< '<html><body>page</body></html>'
# Every byte value, line ends of each kind and random data: a text-mode transfer would change it.
/usr/bin/python3 -c 'import os, sys; sys.stdout.buffer.write(bytes(range(256)) + b"a\r\nb\nc\r" + os.urandom(200000))' \
    > "$work/data.bin"
as_user tee "$home/site/data.bin" > /dev/null < "$work/data.bin"
# The template is a copy of the sample the package installs, as the README's first site makes it.
as_user cp /usr/share/tolvane/whatsnew-template.html "$home/template.html"
as_user tee "$home/.config/tolvane.ini" > /dev/null <<INI
[options]
FTPHost=127.0.0.1:$port
UserName=ann
PassWord=ann-password
DataPad=$home/site/
WWWDir=/www
DirUp=CDUP
WhatsNew=/news/
localwhatsnew=$home/template.html
INI

say "as $user: tolvane --send /L"
as_user tolvane --send /L > "$work/send1.out" 2>&1 || { cat "$work/send1.out" >&2; fail "--send failed"; }
remote="$work/server${home}/site"
for f in index.html sub/page.html data.bin; do
    as_root cmp "$home/site/$f" "$remote/$f" || fail "$f did not arrive byte for byte"
done
as_root cmp "$home/template.html" "$work/server/www/news/whatsnew.html" ||
    fail "the what's-new page on the server is not the one the run made"
as_user grep -q 'sub/page.html</a><br>' "$home/template.html" ||
    fail "the sample template did not get the run's links"

as_root test -f "$data/tolvane.mdb" || fail "no store in $data"
[[ "$(as_root stat -c '%a %U' "$data")" == "700 $user" ]] ||
    fail "$data is $(as_root stat -c '%a %U' "$data"), not 700 $user"
as_user grep -q $'\tCopy file: ' "$data/tolvane.LOG" || fail "no log file in $data"
as_user /usr/bin/python3 - "$data/tolvane.mdb" "$home/site/sub/page.html" <<'PY' || fail "the store holds no row for the page"
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("select file from page").fetchall()
sys.exit(0 if (sys.argv[2],) in rows else 1)
PY
for f in /usr/bin/tolvane.mdb /usr/bin/tolvane.LOG; do
    [[ ! -e "$f" ]] || fail "$f was made beside the installed program"
done

say "as $user: a second --send finds nothing to do, and loads none of Qt's graphical libraries"
as_user env LD_DEBUG=libs LD_DEBUG_OUTPUT="$home/ld" tolvane --send > "$work/send2.out" 2>&1 ||
    { cat "$work/send2.out" >&2; fail "the second --send failed"; }
as_root sh -c "cat '$home'/ld.*" > "$work/ld.out"
grep -q 'calling init: .*libQt6Core' "$work/ld.out" || fail "the loader's trace of --send is missing"
if grep -E 'calling init: .*libQt6(Gui|Widgets)' "$work/ld.out"; then
    fail "--send loaded Qt's graphical libraries"
fi
if grep -q "Copy file: " "$work/send2.out"; then cat "$work/send2.out" >&2; fail "the second run sent files again"; fi

say "as $user: the desktop entry's command opens the window"
exec_line="$(sed -n 's/^Exec=//p' /usr/share/applications/tolvane.desktop)"
command="${exec_line%% *}"
[[ "$(as_user sh -c "command -v $command")" == /usr/bin/tolvane ]] ||
    fail "Exec=$exec_line does not find the installed program"
# Still running after three seconds means the window came up and waits for the user.
status=0
as_user QT_QPA_PLATFORM=offscreen timeout 3 $exec_line > "$work/window.out" 2>&1 || status=$?
[[ $status -eq 124 ]] || { cat "$work/window.out" >&2; fail "the window ended at once (status $status)"; }

say "removing"
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 tolvane
installed=false
if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q "installed"; then fail "still installed"; fi
for f in "${package_files[@]}" /usr/share/doc/tolvane; do
    [[ ! -e "$f" ]] || fail "$f is left after the purge"
done
# What the user made is theirs and stays.
as_root test -f "$data/tolvane.mdb" || fail "the purge removed the user's store"

say "passed: $deb_name installed, used by an ordinary user and removed"
