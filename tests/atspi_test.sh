#!/usr/bin/env bash
# The program as a screen reader meets it: started in a virtual X server with
# a private session bus and the AT-SPI bus, read and worked over AT-SPI by
# tests/atspi_reader.py (pyatspi), and checked in the trace of its port
# accesses. Exits 77 (skipped) with the reason where AT-SPI cannot run.
#   atspi_test.sh PLOKETA
set -uo pipefail
program=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
switches=10100001
# Debian's Python, which the python3-pyatspi package serves (not one of a
# user's own installations ahead of it on PATH).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

if [ -z "${PLOKETA_IN_SESSION:-}" ]; then
    for tool in xvfb-run dbus-run-session dbus-send "$python"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is missing (scripts/deps.sh installs it)"
            exit 77
        fi
    done
    if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0"); import pyatspi' 2>/dev/null; then
        echo "SKIP: pyatspi is missing (python3-pyatspi, gir1.2-atspi-2.0)"
        exit 77
    fi
    exec env PLOKETA_IN_SESSION=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
        dbus-run-session -- "$0" "$@"
fi

# The session bus starts the AT-SPI bus on the first call to it.
if ! timeout 30 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    echo "SKIP: the AT-SPI bus could not be started (is at-spi2-core installed?)"
    exit 77
fi
# libxkbcommon-x11 copies X atom names with strndup from buffers that end
# right after the name; AddressSanitizer's strict string checks take that for
# an overflow.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi

work=$(mktemp -d)
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$program" --board=virtual --switches=$switches --trace="$work/trace.txt" \
    >"$work/stdout" 2>"$work/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT

status=0
"$python" "$here/atspi_reader.py" "$pid" "$switches" || status=1

# What was done over AT-SPI reached the port: D1 and D3 sent (D1 first), then
# a reading of the status register. The trace is written behind the port
# accesses, so it is waited for.
output="0x02 0x06 0x02 0x00 0x04 0x00 0x02 0x06 0x02 $(printf '0x00 0x04 0x00 %.0s' 1 2 3 4 5)0x01 0x00"
sent() { awk '$2 == "W" && $3 == "0x378" { printf "%s ", $4 }' "$work/trace.txt"; }
traced() {
    case " $(sent)" in *" $output "*) ;; *) return 1 ;; esac
    [ "$(grep -c ' R 0x379 ' "$work/trace.txt")" -ge 8 ]
}
deadline=$((SECONDS + 60))
until traced; do
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "FAIL: the trace lacks the output transfer of D1 and D3 or the reading: $(sent)" >&2
        status=1
        break
    fi
    sleep 0.1
done
if [ "$status" != 0 ]; then
    echo "--- the program's standard error:" >&2
    cat "$work/stderr" >&2
    echo "--- the end of the trace:" >&2
    tail -n 5 "$work/trace.txt" >&2
else
    echo PASS
fi
exit $status
