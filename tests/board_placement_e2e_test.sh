#!/usr/bin/env bash
# The virtual board's window at start, on screens of several sizes and
# scales (Xvfb's -dpi with the desktop's Xft.dpi), under openbox and with no
# window manager, beside a panel at its designed place or maximised: the
# board's frame meets none of the panel's controls, whose places are read
# from the panel's window on the screen scaled by the pixel density, and it
# stays on the screen. The arithmetic for every size and scale is
# board_placement_test's; these rows are the program on a real X server.
#
#   board_placement_e2e_test.sh PLOKETA
#
# Exits 77 (skipped) where openbox or Xvfb is missing.
set -uo pipefail
program=$1

source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
need_tools Xvfb openbox xprop xwininfo xdotool
relax_asan_string_checks

make_work

# A failure is counted and the other rows still run.
count_failures

# The panel's controls in its content area at 100 %: LEFT TOP WIDTH HEIGHT
# and what they are (the two large rectangles hold the diodes and the switch
# indicators with their captions).
controls=(
    "88 8 441 30 the title"
    "24 48 513 121 the diodes"
    "552 112 57 25 Upisi"
    "24 184 513 137 the switch indicators"
    "548 248 57 25 Ocitaj"
    "8 333 113 81 the port group"
)

# "X Y WIDTH HEIGHT" of a window's content on the screen.
content() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}

# "LEFT TOP RIGHT BOTTOM" (right and bottom exclusive) of a window with its
# frame; with no window manager there is none.
outer() {
    local x y w h l=0 r=0 t=0 b=0 extents
    read -r x y w h < <(content "$1") || return 1
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ',')
    [ -z "$extents" ] || read -r l r t b <<<"$extents"
    echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))"
}

# True once both windows have stood still for a moment.
settled() {
    local first second
    first="$(outer "$panel") $(outer "$board")" || return 1
    sleep 0.5 # the moment: a window manager still placing them moves them within it
    second="$(outer "$panel") $(outer "$board")" || return 1
    [ "$first" = "$second" ]
}

run_case() { # WIDTHxHEIGHT PERCENT openbox|none [maximised]
    local size=$1 percent=$2 wm=$3 maximised=${4:-}
    local width=${size%x*} height=${size#*x}
    echo "--- ${size} at ${percent} %, window manager: $wm${maximised:+, the panel maximised}"
    if ! start_xvfb "$size" "$((96 * percent / 100))"; then
        stop_started
        return
    fi
    if [ "$wm" = openbox ]; then
        local config=
        if [ -n "$maximised" ]; then
            # The panel (not the board, a window of the same class) starts
            # maximised, as a rule of the window manager makes it.
            cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="Trandel" title="Ploketa"><maximized>yes</maximized></application>
  </applications>
</openbox_config>
XML
            config=$work/rc.xml
        fi
        start_openbox ${config:+"$config"}
    fi

    start_program --board=virtual
    panel=$(find_window '^Ploketa$')
    board=$(find_window '^Virtual board')
    if [ -z "$panel" ] || [ -z "$board" ]; then
        fail "the windows did not appear: $(cat "$work/stderr")"
        stop_started
        return
    fi
    if ! poll_until settled; then
        fail "the windows did not settle"
        stop_started
        return
    fi

    local px py pw ph bl bt br bb
    read -r px py pw ph < <(content "$panel")
    read -r bl bt br bb < <(outer "$board")
    echo "panel's content at $px,$py ${pw}x$ph, board's frame $bl,$bt..$br,$bb"
    # The panel is drawn at the scale asked for: its content 620 pixels wide
    # at 100 %.
    if [ -z "$maximised" ] && [ "$pw" != "$((620 * percent / 100))" ]; then
        fail "the panel's content is $pw pixels wide at $percent %, not $((620 * percent / 100))"
    fi
    local c l t w h what
    for c in "${controls[@]}"; do
        read -r l t w h what <<<"$c"
        # On the screen, rounded outwards.
        local cl=$((px + l * percent / 100)) ct=$((py + t * percent / 100))
        local cr=$((px + ((l + w) * percent + 99) / 100)) cb=$((py + ((t + h) * percent + 99) / 100))
        if [ "$bl" -lt "$cr" ] && [ "$cl" -lt "$br" ] && [ "$bt" -lt "$cb" ] && [ "$ct" -lt "$bb" ]; then
            fail "the board covers $what ($cl,$ct..$cr,$cb)"
        fi
    done
    [ "$bl" -ge 0 ] && [ "$bt" -ge 0 ] && [ "$br" -le "$width" ] && [ "$bb" -le "$height" ] ||
        fail "the board reaches off the screen"
    if [ "$wm" = openbox ]; then
        # Over the panel's margin, the board stands above it.
        local stacking order
        stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ',')
        order=" $(printf '%d ' $stacking)" # bottom to top
        case $order in
        *" $((panel)) "*" $((board)) "* | *" $((panel)) $((board)) "*) ;;
        *) fail "the board ($((board))) is under the panel ($((panel))): stacking$order" ;;
        esac
    fi
    stop_started
}

run_case 1920x1080 150 openbox
run_case 2560x1440 200 openbox
run_case 1024x768 100 openbox
run_case 1280x1024 125 none
run_case 1024x768 150 none
run_case 1920x1080 100 openbox maximised

[ "$status" = 0 ] && echo PASS
exit $status
