#!/usr/bin/env bash
# The program among other windows: under a real window manager (openbox) and
# taskbar (tint2) in a virtual X server, on screens of several sizes.
#  - The virtual board's window stands beside the panel, frames counted,
#    and never covers it: to the right where there is room, else below;
#    where neither has room, board_placement_e2e_test.sh checks it; the
#    panel keeps the focus.
#  - Taskbars find the program's title "Trandel" as the panel's icon name
#    and window class, beside its caption "Ploketa".
#  - Key 3 and the keypad's Enter, as X delivers them, turn D3 on and click
#    the focused "Upisi".
#
#   window_manager_test.sh PLOKETA
#
# Exits 77 (skipped) where openbox or Xvfb is missing.
set -uo pipefail
program=$1

source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
need_tools Xvfb openbox xprop xwininfo xdotool
relax_asan_string_checks

make_work

# A failure is counted and the other cases still run.
count_failures

# The outer rectangle of a window as the window manager frames it:
# "LEFT TOP RIGHT BOTTOM" (exclusive right and bottom).
outer() {
    local info extents x y w h l r t b
    info=$(xwininfo -id "$1") || return 1
    x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
    w=$(awk '/Width:/ { print $2 }' <<<"$info")
    h=$(awk '/Height:/ { print $2 }' <<<"$info")
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
    [ -n "$extents" ] || return 1
    read -r l r t b <<<"$extents"
    echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))"
}

# True once the board's frame has stood still for a moment.
settled() {
    local first second
    first=$(outer "$board") || return 1
    sleep 0.5 # the moment: a window manager still placing them moves them within it
    second=$(outer "$board") || return 1
    [ "$first" = "$second" ]
}

property() { # WINDOW NAME: the value as xprop prints it after " = "
    xprop -id "$1" "$2" | sed -n 's/^[^=]*= //p'
}

run_case() { # WIDTH HEIGHT EXPECTED(right|below|anywhere) [KEYPAD]
    local width=$1 height=$2 expected=$3 keypad=${4:-}
    echo "--- screen ${width}x${height}: board expected $expected"
    if ! start_xvfb "${width}x${height}"; then
        stop_started
        return
    fi
    start_openbox
    # A taskbar takes its strip of the screen, as on a desktop.
    if command -v tint2 >/dev/null 2>&1; then
        tint2 >"$work/tint2.log" 2>&1 &
        pids+=($!)
        poll_until sh -c 'xprop -root _NET_WORKAREA | grep -qv "0, 0, '"$width, $height"'"' ||
            echo "note: tint2 reserved no strip of the screen"
    fi

    start_program --board=virtual --trace="$work/trace.txt"
    panel=$(find_window '^Ploketa$')
    board=$(find_window '^Virtual board')
    if [ -z "$panel" ] || [ -z "$board" ]; then
        fail "the windows did not appear: $(cat "$work/stderr")"
        stop_started
        return
    fi
    if ! poll_until settled; then
        fail "the board's window did not settle"
        stop_started
        return
    fi

    local pl pt pr pb bl bt br bb al at aw ah _
    read -r pl pt pr pb < <(outer "$panel")
    read -r bl bt br bb < <(outer "$board")
    read -r al at aw ah _ < <(xprop -root _NET_WORKAREA | sed -n 's/^[^=]*= //p' | tr -d ',')
    echo "panel $pl,$pt..$pr,$pb board $bl,$bt..$br,$bb work area $al,$at ${aw}x$ah"
    [ "$pl $pt" = "192 114" ] || fail "the panel's frame is at $pl,$pt, not at 192,114"
    local covers=0
    if [ "$bl" -lt "$pr" ] && [ "$pl" -lt "$br" ] && [ "$bt" -lt "$pb" ] && [ "$pt" -lt "$bb" ]; then
        covers=1
    fi
    case $expected in
    right)
        [ "$covers" = 0 ] || fail "the board covers the panel"
        [ "$bl $bt" = "$((pr + 8)) $pt" ] || fail "the board is not 8 pixels right of the panel"
        ;;
    below)
        [ "$covers" = 0 ] || fail "the board covers the panel"
        [ "$bl $bt" = "$pl $((pb + 8))" ] || fail "the board is not 8 pixels below the panel"
        ;;
    anywhere) ;;
    esac
    if [ "$expected" != anywhere ]; then
        [ "$br" -le "$((al + aw))" ] && [ "$bb" -le "$((at + ah))" ] ||
            fail "the board reaches outside the work area"
    fi
    local active
    active=$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p')
    [ "$((active))" = "$panel" ] || fail "the panel lost the focus to window $active"

    # What taskbars read.
    local icon_name class
    icon_name=$(property "$panel" _NET_WM_ICON_NAME)
    class=$(property "$panel" WM_CLASS)
    [ "$icon_name" = '"Trandel"' ] || fail "_NET_WM_ICON_NAME is $icon_name, not \"Trandel\""
    [[ $class == *'"Trandel"' ]] || fail "WM_CLASS is $class"
    [ "$(property "$panel" _NET_WM_NAME)" = '"Ploketa"' ] || fail "the caption is not Ploketa"

    if [ -n "$keypad" ]; then
        # Upisi has the focus at start. Key 3 turns D3 on, and the keypad's
        # Enter, as X sends them, clicks Upisi: D3 alone goes out (D1 first).
        xdotool key 3 KP_Enter
        local d3_only="0x00 0x04 0x00 0x00 0x04 0x00 0x02 0x06 0x02"
        d3_only+="$(printf ' 0x00 0x04 0x00%.0s' 1 2 3 4 5) 0x01 0x00"
        sent_d3() {
            case " $(awk '$2 == "W" && $3 == "0x378" { printf "%s ", $4 }' "$work/trace.txt")" in
            *" $d3_only "*) return 0 ;;
            esac
            return 1
        }
        poll_until sent_d3 ||
            fail "key 3 and the keypad's Enter on Upisi did not send D3 to the board"
    fi
    stop_started
}

run_case 1600 1000 right keypad
run_case 1000 1200 below
run_case 900 700 anywhere

[ "$status" = 0 ] && echo PASS
exit $status
