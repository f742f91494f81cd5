#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows Tolvane's whole job on this machine alone: a real FTP server on 127.0.0.1 with a fresh
# root, a small sample site, a template and settings in a temporary folder, one publish with
# `tolvane --send`, then the server's tree and the what's-new page.
#   scripts/demo.sh            install, build, publish without a window
#   scripts/demo.sh --window   the same demo settings, but open the window instead
#   scripts/demo.sh --sftp     publish over SFTP to OpenSSH's sshd on 127.0.0.1 instead
# Your own settings, store and log file are never touched: the demo runs a copy of the program
# from its temporary folder, with its own settings directory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:---send}"
case "$mode" in --send|--window|--sftp) ;; *) echo "usage: $0 [--window|--sftp]" >&2; exit 2 ;; esac

"$here/scripts/setup.sh" "$here/build"

demo="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-demo.XXXXXX")"
server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$demo/bin" "$demo/config" "$demo/tmp" "$demo/server" "$demo/site/pictures"
cp "$here/build/tolvane" "$here/build/tolvane-window.so" "$demo/bin/"

# The sample site.
site="$demo/site"
printf '<html><body><h1>Welcome</h1><p><a href="about.html">About us</a></p></body></html>\n' > "$site/index.html"
printf '<html><body><h1>About us</h1></body></html>\n' > "$site/about.html"
printf 'body { font-family: sans-serif; }\n' > "$site/style.css"
printf '<html><body><h1>Holiday</h1><img src="beach.png"></body></html>\n' > "$site/pictures/holiday.html"
base64 -d > "$site/pictures/beach.png" <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAFklEQVR4nGNgGAWjYBSMglEwCkYBAAKAAAEVsK8dAAAAAElFTkSuQmCC
PNG

cat > "$demo/template.html" <<'HTML'
<html><head><title>What's new</title></head><body>
<h1>What's new on this site</h1>
<!--changes-->
</body></html>
HTML

# OpenSSH's sshd on a free port of 127.0.0.1, run by you, with a host key and a client key of
# the demo's own; it serves SFTP only and lets in only the demo's key, for your own account.
start_sshd() {
local user
user="$(id -un)"
mkdir -p "$demo/ssh" "$demo/server/www/news"
ssh-keygen -q -t ed25519 -N '' -f "$demo/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$demo/ssh/id_ed25519"
cp "$demo/ssh/id_ed25519.pub" "$demo/ssh/authorized_keys"
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat > "$demo/ssh/sshd_config" <<CFG
ListenAddress 127.0.0.1:$port
HostKey $demo/ssh/host_key
PidFile $demo/ssh/sshd.pid
AuthorizedKeysFile $demo/ssh/authorized_keys
AllowUsers $user
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
AllowTcpForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
CFG
/usr/sbin/sshd -D -e -f "$demo/ssh/sshd_config" 2> "$demo/server.err" &
server_pid=$!
for _ in $(seq 100); do
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$demo/server.err" >&2; exit 1; }
    sleep 0.1
done
# The key is pinned as `ssh-keygen -lf` prints it; SFTP paths here are absolute.
host_key="$(ssh-keygen -lf "$demo/ssh/host_key.pub" | awk '{print $2}')"
cat > "$demo/config/tolvane.ini" <<INI
[options]
FTPHost=127.0.0.1:$port
UserName=$user
PassWord=
DataPad=$site/
WWWDir=$demo/server/www
DirUp=CDUP
WhatsNew=/news/
localwhatsnew=$demo/template.html

[files]
extentie=css

[connection]
Protocol=sftp
HostKey=$host_key
KeyFile=$demo/ssh/id_ed25519

[run]
RemoteRoot=$demo/server/www
INI
}

start_ftp() {
# The FTP server, on a free port of 127.0.0.1.
/usr/bin/python3 "$here/scripts/ftp-server.py" "$demo/server" demo demo-password > "$demo/server.out" 2>"$demo/server.err" &
server_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^port //p' "$demo/server.out")"
    [[ -n "$port" ]] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$demo/server.err" >&2; exit 1; }
    sleep 0.1
done
[[ -n "$port" ]] || { echo "demo: the FTP server did not start" >&2; exit 1; }

# Style sheets are uploaded but not announced on the page. RemoteRoot equal to WWWDir puts the
# site straight into /www (not below the demo's own temporary path), and makes the page's links
# root-relative, so that they work on a web server whose document root is /www.
cat > "$demo/config/tolvane.ini" <<INI
[options]
FTPHost=127.0.0.1:$port
UserName=demo
PassWord=demo-password
DataPad=$site/
WWWDir=/www
DirUp=CDUP
WhatsNew=/news/
localwhatsnew=$demo/template.html

[files]
extentie=css

[run]
RemoteRoot=/www
INI
mkdir -p "$demo/server/www/news"

}

if [[ "$mode" == "--sftp" ]]; then start_sshd; else start_ftp; fi

export XDG_CONFIG_HOME="$demo/config" TEMP="$demo/tmp"
scheme=ftp; [[ "$mode" == "--sftp" ]] && scheme=sftp
echo "== Publishing $site to $scheme://127.0.0.1:$port/"
status=0
if [[ "$mode" == "--window" ]]; then
    "$demo/bin/tolvane" || status=$?
else
    "$demo/bin/tolvane" --send || status=$?
fi

echo
echo "== The server's tree"
(cd "$demo/server" && find . -mindepth 1 | sort)
echo
echo "== The what's-new page (the template after the run)"
cat "$demo/template.html"
echo
echo "== Its links, resolved against the web root /www"
grep -o 'href="/[^"]*"' "$demo/template.html" | sed 's/^href="//; s/"$//' | while read -r link; do
    if [[ -f "$demo/server/www$link" ]]; then echo "ok       $link"; else echo "missing  $link"; fi
done
echo
echo "== tolvane exited with status $status"
exit "$status"
