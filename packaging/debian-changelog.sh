#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the package's Debian changelog from CHANGELOG.md, the one list of changes the project
# keeps: each "## VERSION (YYYY-MM-DD)" heading becomes an entry, its "- " items become "  * "
# items (an indented line goes on with the item), and the entry is signed by the maintainer at
# midnight UTC of its date. The newest entry must be the version being built, so a release
# cannot go out with a changelog that forgot it.
#   packaging/debian-changelog.sh PACKAGE VERSION "Name <address>" CHANGELOG.md > changelog
set -eu
[ $# -eq 4 ] || { echo "usage: $0 PACKAGE VERSION MAINTAINER CHANGELOG.md" >&2; exit 2; }
package="$1" version="$2" maintainer="$3" source="$4"

awk -v package="$package" -v want="$version" -v maintainer="$maintainer" '
function fail(why) { printf "%s:%d: %s\n", FILENAME, NR, why > "/dev/stderr"; failed = 1; exit 1 }
function stamp(date,    cmd, out) {
    cmd = "date -u -R -d " date
    cmd | getline out
    close(cmd)
    if (out == "") fail("no date from " date)
    return out
}
function close_entry() {
    if (entries == 0) return
    if (items == 0) fail("version " current " lists no change")
    print ""
    print " -- " maintainer "  " signed
}
function emit(line) {
    gsub(/`/, "", line)
    if (length(line) > 80) fail("the Debian line would be longer than 80 characters")
    print line
}
/^## / {
    if ($0 !~ /^## [0-9][0-9A-Za-z.+~]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)
        fail("a release heading reads \"## VERSION (YYYY-MM-DD)\"")
    close_entry()
    current = $2
    if (entries == 0 && current != want) fail("the newest release is " current ", not " want)
    if (entries > 0) print ""
    signed = stamp(substr($3, 2, 10))
    print package " (" current ") unstable; urgency=medium"
    print ""
    entries++; items = 0
    next
}
entries == 0 { next }               # the preamble above the first release
/^[ \t]*$/ { next }
/^- / { emit("  * " substr($0, 3)); items++; next }
/^  [^ ]/ && items > 0 { sub(/^ +/, ""); emit("    " $0); next }
{ fail("inside a release only \"- \" items and their indented lines are kept") }
END {
    if (failed) exit 1
    if (entries == 0) fail("no release heading")
    close_entry()
}' "$source"
