#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Publishes one site to a real FTP server on 127.0.0.1 with Tolvane and, side by side in the
# same run, with lftp's mirror and with sitecopy, then re-runs each with nothing changed.
#   bench/publish_bench.sh [FILES] [DIRECTORIES] [BYTES]     (default 200 10 10240)
# Tolvane runs with [run] Pacing=confirmed. Prints each time, Tolvane's peak memory and the
# ratios against the aims: the publish no slower than lftp's, the unchanged re-run no slower
# than sitecopy's and at least 10 times faster than lftp's, peak memory under 64 MiB.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
files="${1:-200}" dirs="${2:-10}" bytes="${3:-10240}"
tolvane="${TOLVANE:-$here/build/tolvane}"
[[ -x "$tolvane" ]] || { echo "build Tolvane first (scripts/setup.sh)" >&2; exit 1; }

"$here/scripts/install-packages.sh" lftp sitecopy time >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-bench.XXXXXX")"
server_pid=""
cleanup() {
    local status=$? # the server's end must not become the benchmark's exit status
    set +e # nor may it stop the clean-up before the work folder (a copy of the site) is gone
    [[ -n "$server_pid" ]] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

echo "== making $files files of $bytes bytes in $dirs directories"
python3 - "$work/site" "$files" "$dirs" "$bytes" <<'PY'
import os, sys
root, files, dirs, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
block = os.urandom(size)
for d in range(dirs):
    os.makedirs(os.path.join(root, "d%03d" % d), exist_ok=True)
for i in range(files):
    with open(os.path.join(root, "d%03d" % (i % dirs), "f%06d.html" % i), "wb") as f:
        f.write(block[: size - 8] + b"%08d" % i if size >= 8 else block)
PY
mkdir -p "$work/server/tolvane" "$work/server/lftp" "$work/server/sitecopy" "$work/bin" "$work/config" "$work/tmp"
printf '<html><body>\r\n<!--changes-->\r\n</body></html>\r\n' > "$work/template.html"

/usr/bin/python3 "$here/scripts/ftp-server.py" "$work/server" bench bench-password > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^port //p' "$work/server.out")"; [[ -n "$port" ]] && break; sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/server.err" >&2; exit 1; }

# Tolvane: a copy of the program, so its store lives in the bench folder.
cp "$tolvane" "$work/bin/tolvane"
cat > "$work/config/tolvane.ini" <<INI
[options]
FTPHost=127.0.0.1:$port
UserName=bench
PassWord=bench-password
DataPad=$work/site/
WWWDir=/tolvane
DirUp=CDUP
WhatsNew=/
localwhatsnew=$work/template.html
[run]
RemoteRoot=/tolvane
Pacing=confirmed
INI

# sitecopy keeps its state in a folder of its own and wants private files.
mkdir -m 700 "$work/sitecopy-state"
cat > "$work/sitecopyrc" <<RC
site bench
  server 127.0.0.1
  port $port
  username bench
  password bench-password
  local $work/site/
  remote /sitecopy/
  protocol ftp
  ftp nopasv
RC
chmod 600 "$work/sitecopyrc"

seconds() { # runs the command, prints its wall time in seconds; peak RSS (KiB) goes to $work/rss
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/rss" "$@" > "$work/last.out" 2>&1 || { cat "$work/last.out" >&2; return 1; }
    end=$(date +%s.%N)
    calc "$end - $start"
}
calc() { python3 -c "print($1)"; }

export XDG_CONFIG_HOME="$work/config" TEMP="$work/tmp"
lftp_cmd=(lftp -u bench,bench-password -p "$port" -e "set ftp:passive-mode off; set net:max-retries 1; mirror -R --only-newer $work/site /lftp; quit" 127.0.0.1)
sitecopy_cmd=(sitecopy -r "$work/sitecopyrc" -p "$work/sitecopy-state" --quiet --update bench)

echo "== first publish"
t_first=$(seconds "$work/bin/tolvane" --send); rss_first=$(cat "$work/rss")
l_first=$(seconds "${lftp_cmd[@]}")
sitecopy -r "$work/sitecopyrc" -p "$work/sitecopy-state" --init bench > /dev/null 2>&1
s_first=$(seconds "${sitecopy_cmd[@]}")
echo "== nothing changed"
t_again=$(seconds "$work/bin/tolvane" --send); rss_again=$(cat "$work/rss")
l_again=$(seconds "${lftp_cmd[@]}")
s_again=$(seconds "${sitecopy_cmd[@]}")

# Where Tolvane's copy lands depends on RemoteRoot; look everywhere but the others' folders.
tolvane_copies() {
    find "$work/server" \( -path "$work/server/lftp" -o -path "$work/server/sitecopy" \) -prune \
        -o -type f -name 'f*.html' -print
}
uploaded=$(tolvane_copies | wc -l)
[[ "$uploaded" -eq "$files" ]] || { echo "Tolvane uploaded $uploaded of $files files" >&2; exit 1; }
cmp -s <(find "$work/site" -type f -exec md5sum {} + | cut -d' ' -f1 | sort) \
       <(tolvane_copies | xargs md5sum | cut -d' ' -f1 | sort) \
    || { echo "the server's copies differ from the site" >&2; exit 1; }

for peer in lftp sitecopy; do
    n=$(find "$work/server/$peer" -type f | wc -l)
    [[ "$n" -eq "$files" ]] || { echo "$peer uploaded $n of $files files" >&2; exit 1; }
done

rss=$(( rss_first > rss_again ? rss_first : rss_again ))
printf '\n%-22s %10s %10s %10s\n' "" tolvane lftp sitecopy
printf '%-22s %10.3f %10.3f %10.3f\n' "publish $files files" "$t_first" "$l_first" "$s_first"
printf '%-22s %10.3f %10.3f %10.3f\n' "nothing changed" "$t_again" "$l_again" "$s_again"
printf '\npublish: tolvane / lftp = %.2f (aim <= 1)\n' "$(calc "$t_first / $l_first")"
printf 'unchanged: lftp / tolvane = %.1f (aim >= 10), sitecopy / tolvane = %.2f (aim >= 1)\n' \
    "$(calc "$l_again / $t_again")" "$(calc "$s_again / $t_again")"
printf 'peak memory: %.1f MiB (aim < 64)\n' "$(calc "$rss / 1024")"
