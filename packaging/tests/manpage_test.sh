#!/usr/bin/env bash
# The manual page formats without a single warning, documents exactly the
# options the program accepts, and lists the status it exits with on a
# usage error.
# Usage: manpage_test.sh PAGE PROGRAM
set -euo pipefail
page=$1 program=$2

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warnings: $warnings"

# The lines of one section, from its .SH to the next.
section() { awk -v name="$1" '/^\.SH /{inside = ($0 == ".SH " name); next} inside' "$page"; }

help=$("$program" --help)
accepted=$(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u)
[ -n "$accepted" ] || fail "no options in the output of --help"
documented=$(section OPTIONS | grep -oE -- '\\-\\-[a-z0-9][a-z0-9]*(\\-[a-z0-9]+)*' |
    sed 's/\\-/-/g' | sort -u)
mentioned=$(grep -oE -- '\\-\\-[a-z0-9][a-z0-9]*(\\-[a-z0-9]+)*' "$page" | sed 's/\\-/-/g' |
    sort -u)
undocumented=$(comm -23 <(echo "$accepted") <(echo "$documented"))
[ -z "$undocumented" ] || fail "options not under OPTIONS: $undocumented"
unknown=$(comm -13 <(echo "$accepted") <(echo "$mentioned"))
[ -z "$unknown" ] || fail "the page names options the program does not take: $unknown"

usage_status=0
"$program" --no-such-option >/dev/null 2>&1 || usage_status=$?
[ "$usage_status" -ne 0 ] || fail "an unknown option was accepted"
section 'EXIT STATUS' | grep -qx "\.B $usage_status" ||
    fail "status $usage_status of a usage error is not under EXIT STATUS"
exit $status
