#!/usr/bin/env bash
# The benchmark refuses what is not a count or a format in one line and with
# status 2, before it measures anything.
# Usage: arguments_test.sh TRACE_BENCH
set -uo pipefail
bench=$1
status=0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# refused NAME ARGUMENT...
refused() {
    local name=$1
    shift
    local out code err lines
    out=$("$bench" "$@" 2>"$errors")
    code=$?
    err=$(cat "$errors")
    lines=$(printf '%s' "$err" | grep -c '')
    if [ "$code" -ne 2 ] || [ -n "$out" ] || [ "$lines" -ne 1 ] || [[ $err != "trace_bench: "* ]]; then
        echo "FAIL: $name: status $code, stdout '$out', stderr '$err'" >&2
        status=1
    fi
}

refused zero 0
refused negative -5
refused "not a number" many
refused "number with junk" 100x
refused empty ""
refused "beyond the limit" 100000001
refused "beyond a long" 99999999999999999999999
refused "unknown format" 1000 csv
refused "too many" 1000 text extra
exit $status
