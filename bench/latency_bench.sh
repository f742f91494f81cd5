#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Publishing over a slow network, side by side: Tolvane on 1, 4 and 8 sessions, lftp's
# `mirror -R --parallel=1/4/8` and sitecopy, each uploading the same site to a real vsftpd
# through bench/latency_proxy.py, which adds a fixed delay each way on loopback.
#   bench/latency_bench.sh [RTT_MS] [ROUNDS] [FILES] [DIRECTORIES] [BYTES]
#   (default 100 3 200 10 10240)
# Each round runs every client once, in turn (interleaved, so a slow moment of the machine
# does not fall on one client alone), on a fresh server folder: a first publish of the whole
# site, then 5 changed files, then nothing changed. Prints the medians and the ratios the
# aims are stated in. Needs root: vsftpd logs a local user in (made for the run, removed after).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rtt="${1:-100}" rounds="${2:-3}" files="${3:-200}" dirs="${4:-10}" bytes="${5:-10240}"
tolvane="${TOLVANE:-$here/build/tolvane}"
[[ -x "$tolvane" ]] || { echo "build Tolvane first (scripts/setup.sh)" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "vsftpd needs root to log a local user in" >&2; exit 1; }
"$here/scripts/install-packages.sh" lftp sitecopy vsftpd time >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-latency.XXXXXX")"
chmod 755 "$work"
user="tolvbench$$"
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
pids=()
cleanup() {
    local status=$?
    set +e
    for pid in "${pids[@]}"; do pkill -KILL -P "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    id "$user" >/dev/null 2>&1 && userdel -f "$user" >/dev/null 2>&1
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

echo "== $files files of $bytes bytes in $dirs directories, RTT $rtt ms, $rounds rounds"
python3 - "$work/site" "$files" "$dirs" "$bytes" <<'PY'
import os, sys
root, files, dirs, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for d in range(dirs):
    os.makedirs(os.path.join(root, "d%03d" % d), exist_ok=True)
for i in range(files):
    with open(os.path.join(root, "d%03d" % (i % dirs), "f%06d.html" % i), "wb") as f:
        f.write(os.urandom(max(0, size - 8)) + b"%08d" % i)
PY
printf '<html><body>\r\n<!--changes-->\r\n</body></html>\r\n' > "$work/template.html"

# vsftpd, plain FTP, passive mode, on loopback, serving $work/home to a user of its own.
mkdir -p "$work/home" "$work/empty"
useradd -M -N -l -d "$work/home" -s /bin/sh -c "Tolvane latency bench" "$user"
echo "$user:$password" | chpasswd
chown "$user" "$work/home"
server_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/vsftpd.conf" <<CONF
background=NO
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$server_port
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
chroot_local_user=YES
allow_writeable_chroot=YES
secure_chroot_dir=$work/empty
delay_failed_login=0
pasv_enable=YES
port_enable=NO
connect_from_port_20=NO
ssl_enable=NO
max_clients=0
max_per_ip=0
xferlog_enable=NO
syslog_enable=NO
dirmessage_enable=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" > "$work/vsftpd.out" 2>&1 &
pids+=($!)
python3 "$here/bench/latency_proxy.py" 0 "$server_port" "$((rtt / 2))" > "$work/proxy.out" 2> "$work/proxy.err" &
pids+=($!)
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^port //p' "$work/proxy.out")"; [[ -n "$port" ]] && break; sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/proxy.err" >&2; exit 1; }

export TEMP="$work/tmp" HOME="$work"
mkdir -p "$work/tmp"

# One program folder and settings file per Tolvane variant, so each keeps its own store.
tolvane_setup() { # name connections remote [more [run] lines]
    local dir="$work/t-$1"
    rm -rf "$dir"; mkdir -p "$dir/bin" "$dir/config"
    cp "$tolvane" "$dir/bin/tolvane"
    cat > "$dir/config/tolvane.ini" <<INI
[options]
FTPHost=127.0.0.1:$port
UserName=$user
PassWord=$password
DataPad=$work/site/
WWWDir=/$3
DirUp=CDUP
WhatsNew=/
localwhatsnew=$work/template-$1.html
[run]
RemoteRoot=/$3
Pacing=confirmed
Connections=$2
$4
[connection]
Mode=passive
INI
    cp "$work/template.html" "$work/template-$1.html"
}
tolvane_run() { XDG_CONFIG_HOME="$work/t-$1/config" "$work/t-$1/bin/tolvane" --send; }
lftp_run() { # parallel remote
    lftp -u "$user,$password" -p "$port" -e "set ftp:passive-mode on; set ftp:prefer-epsv no; \
set net:max-retries 1; set cmd:fail-exit yes; mirror -R --only-newer --parallel=$1 $work/site /$2; quit" 127.0.0.1
}
sitecopy_setup() {
    rm -rf "$work/sitecopy-state"; mkdir -m 700 "$work/sitecopy-state"
    cat > "$work/sitecopyrc" <<RC
site bench
  server 127.0.0.1
  port $port
  username $user
  password $password
  local $work/site/
  remote /sitecopy/
  protocol ftp
RC
    chmod 600 "$work/sitecopyrc"
    sitecopy -r "$work/sitecopyrc" -p "$work/sitecopy-state" --init bench >/dev/null 2>&1 || true
}
sitecopy_run() { sitecopy -r "$work/sitecopyrc" -p "$work/sitecopy-state" --quiet --update bench; }

# tolvane8safe and tolvane8content: 8 sessions with Replace=safe or Compare=content.
clients=(tolvane1 tolvane4 tolvane8 tolvane8safe tolvane8content lftp1 lftp4 lftp8 sitecopy)
sessions_of() { local n="${1#tolvane}"; echo "${n%%[a-z]*}"; }
run_lines_of() {
    case "$1" in
        *safe) echo "Replace=safe" ;;
        *content) echo "Compare=content" ;;
    esac
}
fresh() { # a new server folder and state for one client
    case "$1" in
        tolvane*) rm -rf "$work/home/$1"; mkdir -p "$work/home/$1"; chown "$user" "$work/home/$1"
                  tolvane_setup "$1" "$(sessions_of "$1")" "$1" "$(run_lines_of "$1")" ;;
        lftp*) rm -rf "$work/home/$1" ;;
        sitecopy) rm -rf "$work/home/sitecopy"; mkdir -p "$work/home/sitecopy"; chown "$user" "$work/home/sitecopy"
                  sitecopy_setup ;;
    esac
}
run_client() {
    case "$1" in
        tolvane*) tolvane_run "$1" ;;
        lftp*) lftp_run "${1#lftp}" "$1" ;;
        sitecopy) sitecopy_run ;;
    esac
}
timed() { # client phase round: wall time in seconds to $work/times, peak RSS of Tolvane too
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/rss" bash -c "$(declare -f run_client tolvane_run lftp_run sitecopy_run); \
work='$work' user='$user' password='$password' port='$port' run_client $1" > "$work/last.out" 2>&1 \
        || { echo "$1 ($2) failed:" >&2; tail -20 "$work/last.out" >&2; return 1; }
    end=$(date +%s.%N)
    echo "$1 $2 $3 $(python3 -c "print($end - $start)") $(cat "$work/rss")" >> "$work/times"
}
check_copy() { # every file of the site arrived whole
    local n
    n=$(cd "$work/site" && find . -type f -exec cmp -s {} "$work/home/$1/{}" \; -print | wc -l)
    [[ "$n" -eq "$files" ]] || { echo "$1: $n of $files files arrived whole" >&2; exit 1; }
}

touch_five() { # a new time in the past: a time not older than the upload is checked again
    local i
    for i in 0 1 2 3 4; do
        touch -d "@$(( $(date +%s) - 86400 + 60 * round ))" \
            "$work/site/$(printf 'd%03d/f%06d.html' $((i % dirs)) "$i")"
    done
}

: > "$work/times"
for round in $(seq "$rounds"); do
    echo "== round $round"
    for c in "${clients[@]}"; do fresh "$c"; done
    for c in "${clients[@]}"; do timed "$c" first "$round"; check_copy "$c"; done
    touch_five
    for c in "${clients[@]}"; do timed "$c" five "$round"; done
    for c in "${clients[@]}"; do timed "$c" none "$round"; done
done

python3 - "$work/times" "$rtt" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
times, rss = {}, {}
for client, phase, _round, seconds, kib in rows:
    times.setdefault((client, phase), []).append(float(seconds))
    rss[client] = max(rss.get(client, 0), int(kib))
med = {key: statistics.median(v) for key, v in times.items()}
clients = ["tolvane1", "tolvane4", "tolvane8", "tolvane8safe", "tolvane8content", "lftp1",
           "lftp4", "lftp8", "sitecopy"]
phases = [("first", "first publish"), ("five", "5 files changed"), ("none", "nothing changed")]
print("\nmedians in seconds, RTT %s ms" % sys.argv[2])
print("%-18s" % "" + "".join("%16s" % c for c in clients))
for phase, label in phases:
    print("%-18s" % label + "".join("%16.3f" % med[(c, phase)] for c in clients))
print("%-18s" % "peak RSS MiB" + "".join("%16.1f" % (rss[c] / 1024) for c in clients))
def ratio(a, b, phase):
    return med[(a, phase)] / med[(b, phase)]
print("\nfirst publish: tolvane1 / sitecopy = %.2f (aim <= 0.6)" % ratio("tolvane1", "sitecopy", "first"))
print("first publish: tolvane8 / lftp8 = %.2f (aim <= 0.5)" % ratio("tolvane8", "lftp8", "first"))
print("first publish: tolvane4 / lftp4 = %.2f" % ratio("tolvane4", "lftp4", "first"))
print("first publish: tolvane1 / lftp1 = %.2f" % ratio("tolvane1", "lftp1", "first"))
print("5 files changed: tolvane1 / sitecopy = %.2f (aim <= 1)" % ratio("tolvane1", "sitecopy", "five"))
print("nothing changed: tolvane1 %.3f s, sitecopy %.3f s" % (med[("tolvane1", "none")], med[("sitecopy", "none")]))
print("peak memory, tolvane8: %.1f MiB (aim < 64)" % (rss["tolvane8"] / 1024))
print("first publish: tolvane8safe / tolvane8 = %.2f (aim <= 1.2)" % ratio("tolvane8safe", "tolvane8", "first"))
print("first publish: tolvane8content / tolvane8 = %.2f (aim <= 1.2)" % ratio("tolvane8content", "tolvane8", "first"))
PY
