#!/usr/bin/env bash
# The logic view in the whole program, in a virtual X server: with D1 and D8
# chosen on the panel and Upisi pressed, the virtual board's view and the
# window of --scope name the byte latched. Each view's labels are saved as a
# user saves them (Ctrl+S, a file name typed into the dialog) and read back.
#
#   scope_e2e_test.sh PLOKETA X_GRAB
#
# With PLOKETA_SCOPE_SCREENSHOT=FILE set, saves a picture of the --scope
# window fitted to the transfer.
set -euo pipefail

program=$1
grab=$2
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"

make_work

seen= # what a pixel check saw last
fail_details() {
    [ -n "$seen" ] && echo "    (saw $seen)" >&2
    [ -n "${E2E_FAIL_SHOT:-}" ] && "$grab" png "$E2E_FAIL_SHOT" 2>/dev/null
    [ -s "$work/grab.log" ] && tail -n3 "$work/grab.log" >&2
    return 0
}

start_xvfb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# The file dialog starts in the home folder; keep it out of the real one.
export HOME="$work"

# The trace shows when the transfer has ended (see transfer_ended).
start_program --board=virtual --scope --trace="$work/trace.txt"

panel=$(find_window '^Ploketa$') || fail "the panel's window did not appear"
board=$(find_window '^Virtual board') || fail "the virtual board's window did not appear"
scope=$(find_window '^Logic view$') || fail "the --scope window did not appear"

board_view=272,300 # inside the board window's logic view (16,246 513x204)

pixel() { "$grab" pixels "$1" "$2" 2>>"$work/grab.log"; }

# No window manager: the windows overlap where they are put, the scope's
# under the others or over them; each is raised before it is looked at.
xdotool windowraise "$panel"
click "$panel" "$(panel_diode 1)"
click "$panel" "$(panel_diode 8)"
panel_red() {
    seen="$(pixel "$panel" "$(panel_diode 1)") $(pixel "$panel" "$(panel_diode 8)")"
    [ "$seen" = '#ff0000 #ff0000' ]
}
wait_until "the panel shows D1 and D8 red" panel_red
seen=
click "$panel" "$panel_upisi"
xdotool windowraise "$board"
board_lit() {
    seen="$(pixel "$board" "$(board_diode 1)") $(pixel "$board" "$(board_diode 8)")"
    [ "$seen" = '#ff0000 #ff0000' ]
}
wait_until "the board lights D1 and D8" board_lit
seen=
# The latch pulse ends 100 ms after the diodes light; the views show the
# byte latched once it has.
wait_until "the latch pulse ends" transfer_ended "$work/trace.txt"

# Saves the labels of the view focused in WINDOW (clicked at X,Y) to FILE:
# the view zoomed out to its widest, so that the transfer stays in it
# however slow the machine, then Ctrl+S and the name typed into the dialog.
save_labels() { # WINDOW X,Y FILE
    xdotool windowraise "$1"
    click "$1" "$2"
    xdotool windowfocus --sync "$1"
    local i
    for i in $(seq 25); do xdotool key minus; done
    xdotool key ctrl+s
    local dialog
    dialog=$(find_window '^Save the logic view$') || fail "no save dialog"
    xdotool windowfocus --sync "$dialog"
    xdotool key ctrl+a
    xdotool type --delay 20 "$3"
    xdotool key Return
    wait_until "the labels are saved to $3" test -s "$3"
}

latched=$'\tlatch 10000001 D8 D1'
save_labels "$board" "$board_view" "$work/board.txt"
grep -qF -- "$latched" "$work/board.txt" ||
    fail "the board's view does not show the latched byte: $(tr '\t\n' ' ;' <"$work/board.txt")"
for n in 1 8; do
    grep -qF -- $'\t'"1→D$n" "$work/board.txt" || fail "the board's view lacks the bit of D$n"
done

save_labels "$scope" 120,250 "$work/scope.txt"
grep -qF -- "$latched" "$work/scope.txt" ||
    fail "the --scope window does not show the latched byte: $(tr '\t\n' ' ;' <"$work/scope.txt")"

if [ -n "${PLOKETA_SCOPE_SCREENSHOT:-}" ]; then
    xdotool windowraise "$scope"
    xdotool windowfocus --sync "$scope"
    xdotool key Escape f
    sleep 0.5 # a picture for people, not a check: time to repaint the fitted view
    eval "$(xdotool getwindowgeometry --shell "$scope")"
    "$grab" png "$PLOKETA_SCOPE_SCREENSHOT" "$X,$Y,$WIDTH,$HEIGHT" || fail "cannot save the screenshot"
fi

end_program
echo "PASS"
