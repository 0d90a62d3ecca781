#!/usr/bin/env bash
# Starts the panel in a virtual X server and reads its window's properties:
# the window carries the program's 32x32 icon (the board with its lit red
# diodes), and its window class is the one the desktop entry names, so that
# desktops match the window to the entry.
# Usage: window_icon_test.sh PROGRAM ENTRY
set -uo pipefail
program=$1 entry=$2
# shellcheck source=../../tests/support/e2e_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/e2e_lib.sh"
need_tools Xvfb xdotool xprop
make_work
start_xvfb 1280x1024 || exit 1
export QT_QPA_PLATFORM=xcb
relax_asan_string_checks
count_failures

start_program --board=virtual
pid=$program_pid

# Wait for the window, as long as the program lives (at most four minutes).
window=
for _ in $(seq 1 480); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: the program ended before its window appeared" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    window=$(xdotool search --onlyvisible --name '^Ploketa$' 2>/dev/null | head -n 1)
    [ -z "$window" ] || break
    sleep 0.5
done
if [ -z "$window" ]; then
    echo "FAIL: no window captioned Ploketa appeared" >&2
    exit 1
fi

class=$(xprop -id "$window" WM_CLASS)
expected=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$expected" ] || fail "no StartupWMClass in $entry"
[[ $class == *", \"$expected\"" ]] || fail "window class is '$class', the entry says '$expected'"

# _NET_WM_ICON: width, height, then width x height ARGB pixels, for each size.
icon=$(xprop -id "$window" -notype -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON | tr -d ',' |
    awk '{for (i = 2; i <= NF; ++i) print $i}')
read -r width height < <(head -n 2 <<<"$icon" | tr '\n' ' ')
if [ "${width:-}" != 32 ] || [ "${height:-}" != 32 ]; then
    fail "window icon is not 32x32: $(head -c 200 <<<"$icon")"
else
    # Count lit-diode red and board green among the opaque pixels.
    read -r opaque red green < <(sed -n '3,1026p' <<<"$icon" | awk '
        { a = int($1 / 16777216); r = int($1 / 65536) % 256; g = int($1 / 256) % 256; b = $1 % 256 }
        a == 255 { ++opaque }
        a == 255 && r > 200 && g < 80 && b < 80 { ++red }
        a == 255 && g > 100 && r < 80 && b < 80 { ++green }
        END { print opaque + 0, red + 0, green + 0 }')
    echo "icon: 32x32, $opaque opaque pixels, $red red, $green green"
    [ "$opaque" -gt 400 ] || fail "the icon is mostly transparent"
    [ "$red" -gt 8 ] || fail "no lit diodes in the icon"
    [ "$green" -gt 100 ] || fail "no board in the icon"
fi
exit $status
