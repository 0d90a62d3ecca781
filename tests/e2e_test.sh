#!/usr/bin/env bash
# The whole program in a virtual X server, driven as a user drives it: diodes
# and buttons pressed with xdotool on the panel, switches flipped on the
# virtual board, and checked on the screen (pixels of both windows) and in
# the text trace of the port accesses.
#
#   e2e_test.sh PLOKETA X_GRAB
#
# With PLOKETA_SCREENSHOT=FILE set, saves the screen as a PNG once both
# windows show a transfer's result.
set -euo pipefail

program=$1
grab=$2
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"

work=$(mktemp -d)
cleanup() {
    stop_started
    [ -n "${E2E_KEEP:-}" ] && cp "$work/trace.txt" "$E2E_KEEP" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# --- The X server: Xvfb picks a free display and tells its number. -----------
start_xvfb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
echo "Xvfb on $DISPLAY"

# --- The program ---------------------------------------------------------------
start_program --board=virtual --switches=10100001 --trace="$work/trace.txt"

panel=$(find_window '^Ploketa$') || fail "the panel's window did not appear"
board=$(find_window '^Virtual board') || fail "the virtual board's window did not appear"
echo "panel window $panel, board window $board"

# Counts the trace's lines (one per access: "MICROSECONDS W|R PORT BYTE", in
# upper-case hex) that match a pattern; 0 while it has none.
trace_count() { grep -c -E "$1" "$work/trace.txt" 2>/dev/null || true; }
latches_on() { [ "$(trace_count " W $1 0x01\$")" -ge "$2" ]; }
# Transfers are waited for to their end, so that the next press starts a new
# one instead of nesting in the last wait of the one before.
output_done() { # PORT COUNT: that many output transfers ended (latch, then 0x00)
    latches_on "$1" "$2" && tail -n1 "$work/trace.txt" | grep -q " W $1 0x00\$"
}
input_done() { # COUNT: that many readings ended (8 reads, then the ninth pulse)
    [ "$(trace_count " R 0x379 ")" -ge $((8 * $1)) ] &&
        awk '$2 == "R" { last = NR } END { exit !(NR - last == 2 && $4 == "0x04") }' \
            "$work/trace.txt"
}

# The first activation clears the LPT1 data register.
wait_until "the activation writes 0x00 to 0x378" test "$(trace_count ' W 0x378 0x00$')" -ge 1

# Diodes D1, D3 and D8 chosen on the panel (patterns are D1 first).
for n in 1 3 8; do click "$panel" "$(panel_diode $n)"; done
wait_until "the panel shows D1, D3, D8 red" shows "$panel" panel_diode 10100001 "$red" "$white"

click "$panel" "$panel_upisi"
wait_until "the board lights diodes 1, 3, 8" shows "$board" board_diode 10100001 "$lit" "$dark"
wait_until "the output transfer ends" output_done 0x378 1

# The switches given on the command line: 8, 6 and 1 (left to right 10100001).
click "$panel" "$panel_ocitaj"
wait_until "Ocitaj paints P8, P6, P1 blue" shows "$panel" panel_switch 10000101 "$blue" "$white"
wait_until "the reading ends" input_done 1

if [ -n "${PLOKETA_SCREENSHOT:-}" ]; then
    # The part of the screen that holds both windows, with a margin.
    read -r left top right bottom < <(
        for w in "$panel" "$board"; do
            eval "$(xdotool getwindowgeometry --shell "$w")"
            echo "$X $Y $((X + WIDTH)) $((Y + HEIGHT))"
        done | awk 'NR == 1 { l = $1; t = $2; r = $3; b = $4 }
                    { l = $1 < l ? $1 : l; t = $2 < t ? $2 : t; r = $3 > r ? $3 : r; b = $4 > b ? $4 : b }
                    END { print l - 8, t - 8, r + 8, b + 8 }')
    "$grab" png "$PLOKETA_SCREENSHOT" "$left,$top,$((right - left)),$((bottom - top))" ||
        fail "cannot save the screenshot"
fi

# Switch 2 flipped on with the mouse, switch 8 off with its number key.
click "$board" "$(board_switch 2)"
xdotool windowfocus --sync "$board"
xdotool key 8
click "$panel" "$panel_ocitaj"
wait_until "Ocitaj paints P6, P2, P1 blue" shows "$panel" panel_switch 11000100 "$blue" "$white"
wait_until "the second reading ends" input_done 2

# A digit key held down presses its diode once. The X server repeats a held
# key as a release and a press; where the program reads the press only after
# it has handled the release, neither comes to it marked as a repeat.
xdotool windowfocus --sync "$panel"
for hold in 1 2 3 4; do
    xdotool keydown 5
    sleep 1.2
    xdotool keyup 5
    sleep 0.3
    if [ $((hold % 2)) = 1 ]; then held=10101001; else held=10100001; fi
    wait_until "key 5 held down (hold $hold) pressed D5 once" \
        shows "$panel" panel_diode "$held" "$red" "$white"
done

# The board plugged into LPT2: a transfer to LPT1 no longer reaches it, one
# to LPT2 with that port chosen does.
click "$board" "$board_lpt2"
click "$panel" "$(panel_diode 2)"
wait_until "the panel shows D2 red" shows "$panel" panel_diode 11100001 "$red" "$white"
click "$panel" "$panel_upisi"
wait_until "the second output transfer ends" output_done 0x378 2
shows "$board" board_diode 10100001 "$lit" "$dark" ||
    fail "a transfer to LPT1 changed the board plugged into LPT2"
click "$panel" "$panel_lpt2"
click "$panel" "$panel_upisi"
wait_until "the board on LPT2 lights 1, 2, 3, 8" shows "$board" board_diode 11100001 "$lit" "$dark"

# --- The logic view saved as an SVG picture, through its dialog ---------------------
# Qt's SVG library comes with the first SVG picture, not at start.
loaded() { grep -q "$1" "/proc/$program_pid/maps"; }
loaded libploketa-window.so || fail "the program's maps do not show its window library"
! loaded libQt6Svg || fail "Qt's SVG library was loaded at start"
xdotool windowfocus --sync "$board"
click "$board" 272,400 # in the logic view, which then has the focus
xdotool key ctrl+s
dialog=$(find_window '^Save the logic view$')
[ -n "$dialog" ] || fail "the logic view's save dialog did not appear"
focused() { [ "$(xdotool getwindowfocus)" = "$1" ]; }
wait_until "the save dialog has the keyboard" focused "$dialog"
xdotool type --delay 20 "$work/view.svg"
xdotool key Return
wait_until "the logic view is saved as SVG" test -s "$work/view.svg"
grep -q '<title>Ploketa logic view</title>' "$work/view.svg" ||
    fail "the SVG picture is not the logic view's: $(head -c 300 "$work/view.svg")"
loaded libQt6Svg || fail "Qt's SVG library is not loaded after an SVG picture was saved"

# --- The end: SIGTERM closes the panel, and with it the program. ------------------
end_program
# Nothing but the program's own lines on standard error: Qt had nothing to
# warn of in the whole run (its application object made on the main thread,
# though other threads use Qt before it exists).
others=$(grep -v -e '^ploketa: ' -e '^QStandardPaths: XDG_RUNTIME_DIR not set' "$work/stderr" || true)
[ -z "$others" ] || fail "standard error holds more than the program's own lines: $others"

# --- The trace -------------------------------------------------------------------
trace=$work/trace.txt
[ -s "$trace" ] || fail "no trace written"
bad=$(grep -v -E '^[0-9]+ [WR] 0x[0-9A-F]{3} 0x[0-9A-F]{2}$' "$trace" | head -n3 || true)
[ -z "$bad" ] || fail "malformed trace lines: $bad"

# The bytes of an output transfer (diodes D1 first), and the status bytes an
# idle port with the board reads for switches 8 .. 1.
output_bytes() {
    local bits=$1 i out=""
    for ((i = 0; i < 8; i++)); do
        if [ "${bits:i:1}" = 1 ]; then out+="0x02 0x06 0x02 "; else out+="0x00 0x04 0x00 "; fi
    done
    echo "${out}0x01 0x00"
}
status_bytes() {
    local bits=$1 i out=""
    for ((i = 0; i < 8; i++)); do
        if [ "${bits:i:1}" = 1 ]; then out+="0x7F "; else out+="0x6F "; fi
    done
    echo "${out% }"
}
sequence() { # DIRECTION PORT: the bytes in order, on one line
    awk -v d="$1" -v p="$2" '$2 == d && $3 == p { printf "%s ", $4 }' "$trace"
}
holds() { # HAYSTACK NEEDLE
    case " $1 " in *" $2 "*) return 0 ;; esac
    return 1
}
holds "$(sequence W 0x378)" "$(output_bytes 10100001)" ||
    fail "the trace lacks the output transfer of D1, D3, D8 on LPT1"
holds "$(sequence W 0x378)" "$(output_bytes 11100001)" ||
    fail "the trace lacks the output transfer of D1, D2, D3, D8 on LPT1"
holds "$(sequence W 0x278)" "$(output_bytes 11100001)" ||
    fail "the trace lacks the output transfer on LPT2"
holds "$(sequence R 0x379)" "$(status_bytes 10100001) $(status_bytes 00100011)" ||
    fail "the trace lacks the two readings of the switches: $(sequence R 0x379)"

echo "PASS"
