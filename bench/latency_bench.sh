#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Publishing over a slow network, side by side: Tolvane on 1, 4 and 8 sessions, lftp's
# `mirror -R --parallel=1/4/8` and sitecopy, each uploading the same site to a real vsftpd
# through bench/latency_proxy.py, which adds a fixed delay each way on loopback.
#   bench/latency_bench.sh [RTT_MS] [ROUNDS] [FILES] [DIRECTORIES] [BYTES] [clear|tls]
#   (default 100 3 200 10 10240 clear)
# With tls, vsftpd requires TLS on both connections and listens on 127.0.0.2; the proxy
# mirrors its passive range on 127.0.0.1, and sitecopy (which has no FTPS) sits out.
# TOLVANE_BEFORE=path/to/another/tolvane adds it on 1 and 8 sessions (before1, before8), to
# compare two builds side by side in one run.
# Each round runs every client once, in turn (interleaved, so a slow moment of the machine
# does not fall on one client alone), on a fresh server folder: a first publish of the whole
# site, then 5 changed files, then nothing changed. Prints the medians and the ratios the
# aims are stated in. Needs root: vsftpd logs a local user in (made for the run, removed after).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rtt="${1:-100}" rounds="${2:-3}" files="${3:-200}" dirs="${4:-10}" bytes="${5:-10240}"
security="${6:-clear}"
[[ "$security" == clear || "$security" == tls ]] || { echo "clear or tls, not $security" >&2; exit 2; }
tolvane="${TOLVANE:-$here/build/tolvane}"
before="${TOLVANE_BEFORE:-}"
[[ -x "$tolvane" ]] || { echo "build Tolvane first (scripts/setup.sh)" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "vsftpd needs root to log a local user in" >&2; exit 1; }
"$here/scripts/install-packages.sh" lftp sitecopy vsftpd time openssl >/dev/null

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

echo "== $files files of $bytes bytes in $dirs directories, RTT $rtt ms, $rounds rounds, $security"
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
server_host=127.0.0.1
[[ "$security" == tls ]] && server_host=127.0.0.2
cat > "$work/vsftpd.conf" <<CONF
background=NO
listen=YES
listen_ipv6=NO
listen_address=$server_host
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
max_clients=0
max_per_ip=0
xferlog_enable=NO
syslog_enable=NO
dirmessage_enable=NO
CONF
proxy_options=(--trace "$work/trace")
fingerprint=""
if [[ "$security" == tls ]]; then
    # A passive range of its own, mirrored by the proxy on 127.0.0.1, where EPSV leads.
    pasv_low=$(python3 - <<'PY'
import random, socket
for _ in range(200):  # 64 ports in a row that are free on both addresses
    low = random.randrange(20000, 60000)
    held = []
    try:
        for port in range(low, low + 64):
            for host in ("127.0.0.1", "127.0.0.2"):
                s = socket.socket()
                held.append(s)
                s.bind((host, port))
    except OSError:
        continue
    finally:
        for s in held:
            s.close()
    print(low)
    break
PY
)
    pasv_high=$(( pasv_low + 63 ))
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
        -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
    fingerprint="sha256:$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//')"
    cat >> "$work/vsftpd.conf" <<CONF
ssl_enable=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
force_local_logins_ssl=YES
force_local_data_ssl=YES
pasv_min_port=$pasv_low
pasv_max_port=$pasv_high
pasv_address=127.0.0.1
CONF
    proxy_options+=(--server-host 127.0.0.2 --mirror "$pasv_low-$pasv_high")
else
    echo "ssl_enable=NO" >> "$work/vsftpd.conf"
fi
/usr/sbin/vsftpd "$work/vsftpd.conf" > "$work/vsftpd.out" 2>&1 &
pids+=($!)
if [[ "$rtt" -eq 0 ]]; then
    # No delay to add: the clients talk to vsftpd itself, and the proxy cannot slow them.
    [[ "$security" == clear ]] || { echo "RTT 0 is clear text only" >&2; exit 2; }
    port="$server_port"
    sleep 0.5
else
    python3 "$here/bench/latency_proxy.py" 0 "$server_port" "$((rtt / 2))" "${proxy_options[@]}" \
        > "$work/proxy.out" 2> "$work/proxy.err" &
    pids+=($!)
    port=""
    for _ in $(seq 100); do
        port="$(sed -n 's/^port //p' "$work/proxy.out")"; [[ -n "$port" ]] && break; sleep 0.1
    done
    [[ -n "$port" ]] || { cat "$work/proxy.err" >&2; exit 1; }
fi

export TEMP="$work/tmp" HOME="$work"
mkdir -p "$work/tmp"

# One program folder and settings file per Tolvane variant, so each keeps its own store.
tolvane_setup() { # name connections remote program [more [run] lines]
    local dir="$work/t-$1"
    rm -rf "$dir"; mkdir -p "$dir/bin" "$dir/config"
    cp "$4" "$dir/bin/tolvane"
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
${5:-}
[connection]
Mode=passive
INI
    [[ "$security" == tls ]] && printf 'Security=tls\nTrustedCertificate=%s\n' "$fingerprint" \
        >> "$dir/config/tolvane.ini"
    cp "$work/template.html" "$work/template-$1.html"
}
tolvane_run() { XDG_CONFIG_HOME="$work/t-$1/config" "$work/t-$1/bin/tolvane" --send; }
lftp_run() { # parallel remote
    local tls="set ftp:ssl-allow no;"
    [[ "$security" == tls ]] && tls="set ftp:ssl-force true; set ftp:ssl-protect-data true; \
set ssl:verify-certificate no; set ftp:prefer-epsv yes;"
    lftp -u "$user,$password" -p "$port" -e "set ftp:passive-mode on; set ftp:prefer-epsv no; $tls \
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
clients=(tolvane1 tolvane4 tolvane8 tolvane8safe tolvane8content)
[[ -n "$before" ]] && clients+=(before1 before8)
clients+=(lftp1 lftp4 lftp8)
[[ "$security" == clear ]] && clients+=(sitecopy)
# CLIENTS="tolvane8 before8 lftp8" runs those alone (a large site takes long for each).
[[ -n "${CLIENTS:-}" ]] && read -r -a clients <<< "$CLIENTS"
sessions_of() { local n="${1#tolvane}"; n="${n#before}"; echo "${n%%[a-z]*}"; }
run_lines_of() {
    case "$1" in
        *safe) echo "Replace=safe" ;;
        *content) echo "Compare=content" ;;
    esac
}
fresh() { # a new server folder and state for one client
    case "$1" in
        tolvane*) rm -rf "$work/home/$1"; mkdir -p "$work/home/$1"; chown "$user" "$work/home/$1"
                  tolvane_setup "$1" "$(sessions_of "$1")" "$1" "$tolvane" "$(run_lines_of "$1")" ;;
        before*) rm -rf "$work/home/$1"; mkdir -p "$work/home/$1"; chown "$user" "$work/home/$1"
                  tolvane_setup "$1" "$(sessions_of "$1")" "$1" "$before" ;;
        lftp*) rm -rf "$work/home/$1" ;;
        sitecopy) rm -rf "$work/home/sitecopy"; mkdir -p "$work/home/sitecopy"; chown "$user" "$work/home/sitecopy"
                  sitecopy_setup ;;
    esac
}
run_client() {
    case "$1" in
        tolvane*|before*) tolvane_run "$1" ;;
        lftp*) lftp_run "${1#lftp}" "$1" ;;
        sitecopy) sitecopy_run ;;
    esac
}
timed() { # client phase round: wall time in seconds to $work/times, peak RSS of Tolvane too
    local start end traced
    traced=$(wc -l < "$work/trace" 2>/dev/null || echo 0)
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/rss" bash -c "$(declare -f run_client tolvane_run lftp_run sitecopy_run); \
work='$work' user='$user' password='$password' port='$port' security='$security' run_client $1" > "$work/last.out" 2>&1 \
        || { echo "$1 ($2) failed:" >&2; tail -20 "$work/last.out" >&2; return 1; }
    end=$(date +%s.%N)
    echo "$1 $2 $3 $(python3 -c "print($end - $start)") $(cat "$work/rss")" >> "$work/times"
    # The proxy writes a connection's line once its delayed end went through.
    sleep "$(python3 -c "print($rtt / 1000 + 0.2)")"
    tail -n +"$((traced + 1))" "$work/trace" 2>/dev/null | sed "s/^/$1 $2 $3 /" >> "$work/traced"
}
check_copy() { # every file of the site arrived whole
    local n
    # One process reads both trees: a comparison program started per file would take minutes
    # at 100,000 files.
    n=$(python3 - "$work/site" "$work/home/$1" <<'PY'
import os, sys
site, copy = sys.argv[1], sys.argv[2]
whole = 0
for top, _dirs, names in os.walk(site):
    for name in names:
        path = os.path.join(top, name)
        try:
            with open(path, "rb") as a, open(os.path.join(copy, os.path.relpath(path, site)), "rb") as b:
                whole += a.read() == b.read()
        except OSError:
            pass
print(whole)
PY
)
    [[ "$n" -eq "$files" ]] || { echo "$1: $n of $files files arrived whole" >&2; exit 1; }
}

touch_five() { # a new time in the past: a time not older than the upload is checked again
    local i
    for i in 0 1 2 3 4; do
        touch -d "@$(( $(date +%s) - 86400 + 60 * round ))" \
            "$work/site/$(printf 'd%03d/f%06d.html' $((i % dirs)) "$i")"
    done
}

: > "$work/times"; : > "$work/traced"; : > "$work/trace"
for round in $(seq "$rounds"); do
    echo "== round $round"
    for c in "${clients[@]}"; do fresh "$c"; done
    for c in "${clients[@]}"; do timed "$c" first "$round"; check_copy "$c"; done
    touch_five
    for c in "${clients[@]}"; do timed "$c" five "$round"; done
    for c in "${clients[@]}"; do timed "$c" none "$round"; done
done

python3 - "$work/times" "$rtt" "$work/traced" "$files" "$security" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
rtt_s, nfiles, security = float(sys.argv[2]) / 1000, int(sys.argv[4]), sys.argv[5]
# Round trips per file from the proxy's trace: the time the control connections were busy,
# added up over the sessions, in round trips, per file sent (login and logout included).
spans, turns = {}, {}
for line in open(sys.argv[3]):
    client, phase, rnd, kind, first, last, nturns = line.split()[:7]
    if kind != "control":
        continue
    key = (client, phase, rnd)
    spans[key] = spans.get(key, 0.0) + float(last) - float(first)
    turns[key] = turns.get(key, 0) + int(nturns)
def per_file(table, client, scale):
    values = [v / scale / nfiles for (c, p, _r), v in table.items() if c == client and p == "first"]
    return statistics.median(values) if values else float("nan")
times, rss = {}, {}
for client, phase, _round, seconds, kib in rows:
    times.setdefault((client, phase), []).append(float(seconds))
    rss[client] = max(rss.get(client, 0), int(kib))
med = {key: statistics.median(v) for key, v in times.items()}
clients = [c for c in ["tolvane1", "tolvane4", "tolvane8", "tolvane8safe", "tolvane8content",
                       "before1", "before8", "lftp1", "lftp4", "lftp8", "sitecopy"]
           if any(r[0] == c for r in rows)]
phases = [("first", "first publish"), ("five", "5 files changed"), ("none", "nothing changed")]
print("\nmedians in seconds, RTT %s ms" % sys.argv[2])
print("%-18s" % "" + "".join("%16s" % c for c in clients))
for phase, label in phases:
    print("%-18s" % label + "".join("%16.3f" % med.get((c, phase), float("nan")) for c in clients))
print("%-18s" % "peak RSS MiB" + "".join("%16.1f" % (rss[c] / 1024) for c in clients))
print("%-18s" % "round trips/file" + "".join("%16.2f" % per_file(spans, c, rtt_s) for c in clients))
print("%-18s" % "turns/file" + "".join("%16.2f" % per_file(turns, c, 1) for c in clients))
print("(first publish; round trips/file: the control connections' busy time over all sessions, "
      "in round trips, per file)")
def ratio(a, b, phase):
    if (a, phase) not in med or (b, phase) not in med:
        return float("nan")
    return med[(a, phase)] / med[(b, phase)]
rss.setdefault("tolvane8", 0)
if "before1" in clients:
    for phase, label in phases:
        print("%s: tolvane1 / before1 = %.2f, tolvane8 / before8 = %.2f" % (
            label, ratio("tolvane1", "before1", phase), ratio("tolvane8", "before8", phase)))
if "sitecopy" not in clients:
    print("first publish: tolvane8 / lftp8 = %.2f" % ratio("tolvane8", "lftp8", "first"))
    if "before8" in clients:
        print("first publish: before8 / lftp8 = %.2f" % ratio("before8", "lftp8", "first"))
    print("peak memory, tolvane8: %.1f MiB" % (rss["tolvane8"] / 1024))
    if "before8" in clients:
        print("peak memory, before8: %.1f MiB (tolvane8 / before8 = %.2f)" % (
            rss["before8"] / 1024, rss["tolvane8"] / rss["before8"]))
    if "lftp8" in clients:
        print("peak memory, lftp8: %.1f MiB" % (rss["lftp8"] / 1024))
    sys.exit(0)
print("\nfirst publish: tolvane1 / sitecopy = %.2f (aim <= 0.6)" % ratio("tolvane1", "sitecopy", "first"))
print("first publish: tolvane8 / lftp8 = %.2f (aim <= 0.5)" % ratio("tolvane8", "lftp8", "first"))
print("first publish: tolvane4 / lftp4 = %.2f" % ratio("tolvane4", "lftp4", "first"))
print("first publish: tolvane1 / lftp1 = %.2f" % ratio("tolvane1", "lftp1", "first"))
print("5 files changed: tolvane1 / sitecopy = %.2f (aim <= 1)" % ratio("tolvane1", "sitecopy", "five"))
print("nothing changed: tolvane1 %.3f s, sitecopy %.3f s" % (med.get(("tolvane1", "none"), float("nan")), med.get(("sitecopy", "none"), float("nan"))))
print("peak memory, tolvane8: %.1f MiB (aim < 64)" % (rss["tolvane8"] / 1024))
print("first publish: tolvane8safe / tolvane8 = %.2f (aim <= 1.2)" % ratio("tolvane8safe", "tolvane8", "first"))
print("first publish: tolvane8content / tolvane8 = %.2f (aim <= 1.2)" % ratio("tolvane8content", "tolvane8", "first"))
PY
