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

source "$here/support/e2e_lib.sh"

if [ -z "${PLOKETA_IN_SESSION:-}" ]; then
    need_tools dbus-send "$python"
    if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0"); import pyatspi' 2>/dev/null; then
        echo "SKIP: pyatspi is missing (python3-pyatspi, gir1.2-atspi-2.0)"
        exit 77
    fi
    rerun_in_session "$0" "$@"
fi

make_work
start_xvfb 1600x1000 || exit 1
start_atspi_bus || exit 1
relax_asan_string_checks

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    start_program --board=virtual --switches=$switches --trace="$work/trace.txt"

status=0
"$python" "$here/atspi_reader.py" "$program_pid" "$switches" || status=1

# What was done over AT-SPI reached the port: D1 and D3 sent (D1 first), then
# a reading of the status register. The trace is written behind the port
# accesses, so it is waited for while the program runs.
output="0x02 0x06 0x02 0x00 0x04 0x00 0x02 0x06 0x02 $(printf '0x00 0x04 0x00 %.0s' 1 2 3 4 5)0x01 0x00"
sent() { awk '$2 == "W" && $3 == "0x378" { printf "%s ", $4 }' "$work/trace.txt" 2>/dev/null; }
traced() {
    case " $(sent)" in *" $output "*) ;; *) return 1 ;; esac
    [ "$(grep -c ' R 0x379 ' "$work/trace.txt")" -ge 8 ]
}
traced_or_ended() { traced || ! kill -0 "$program_pid" 2>/dev/null; }
if ! poll_until traced_or_ended || ! traced; then
    echo "FAIL: the trace lacks the output transfer of D1 and D3 or the reading: $(sent)" >&2
    status=1
fi
if [ "$status" != 0 ]; then
    echo "--- the program's standard error:" >&2
    cat "$work/stderr" >&2
    echo "--- the end of the trace:" >&2
    tail -n 5 "$work/trace.txt" >&2 2>/dev/null || echo "(no trace file)" >&2
else
    echo PASS
fi
exit $status
