# shellcheck shell=bash
# Shared by the end-to-end scripts. Sourced before the script starts any
# process; the functions that wait or look at files need $work (the script's
# scratch folder, see make_work).
#
# The script's variables are used here, the places and colours set here
# are used there:
# shellcheck disable=SC2154,SC2034

# --- Failures and waiting -----------------------------------------------------

timeout_s=60 # for anything to appear; generous for a loaded machine

# Makes the scratch folder $work, removed with the processes started (see
# stop_started) when the script exits.
make_work() {
    work=$(mktemp -d)
    trap 'stop_started; rm -rf "$work"' EXIT
}

# Says what failed, with the standard error of the programs run (the files
# $work/*.err and $work/stderr), and ends the script. A script that has more
# to show defines fail_details, which is called first.
fail() {
    echo "FAIL: $*" >&2
    if declare -F fail_details >/dev/null; then fail_details; fi
    local f
    for f in "$work"/*.err "$work/stderr"; do
        if [ -s "$f" ]; then
            echo "--- $(basename "$f"):" >&2
            cat "$f" >&2
        fi
    done
    exit 1
}

# Polls COMMAND until it holds; false once $timeout_s seconds are up.
poll_until() { # COMMAND...
    local deadline=$((SECONDS + timeout_s))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Polls COMMAND until it holds, and fails saying WHAT once the time is up.
# (Returns false after a fail that does not end the script.)
wait_until() { # WHAT COMMAND...
    local what=$1
    shift
    # shellcheck disable=SC2317 # reached where fail does not end the script
    poll_until "$@" || {
        fail "$what (waited ${timeout_s}s)"
        return 1
    }
}

# Ends with status 77 (skipped) unless every TOOL is on PATH.
need_tools() { # TOOL...
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is missing (scripts/deps.sh installs it)"
            exit 77
        fi
    done
}

# --- Processes ------------------------------------------------------------------

# The processes the script started in the background, ended by stop_started
# (from the script's EXIT trap, or between its cases).
pids=()
stop_started() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for i in "${pids[@]}"; do wait "$i" 2>/dev/null || true; done
    pids=()
}

# Starts the program in the background with ARGS, its standard output and
# error in $work/stdout and $work/stderr, and notes it in $program_pid.
start_program() { # ARGS...
    "$program" "$@" >"$work/stdout" 2>"$work/stderr" &
    program_pid=$!
    pids+=("$program_pid")
}

# Ends the program as the desktop does, with SIGTERM, and fails unless it
# exits with status 0.
end_program() {
    kill -TERM "$program_pid"
    local status=0 p kept=()
    wait "$program_pid" || status=$?
    for p in "${pids[@]}"; do [ "$p" = "$program_pid" ] || kept+=("$p"); done
    pids=("${kept[@]}")
    program_pid=
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# --- Desktop --------------------------------------------------------------------

# Starts Xvfb on a free display with a screen of SIZE (WIDTHxHEIGHT, by
# default 1600x1000), notes its pid in $xvfb_pid and exports DISPLAY; nothing
# else of a desktop is left in the environment. With DPI, the screen has that
# many dots per inch and the desktop's Xft.dpi says so, as a desktop scaled
# to DPI/96 does (144 for 150 %).
# shellcheck disable=SC2120 # the size is optional
start_xvfb() { # [SIZE] [DPI]
    rm -f "$work/display"
    # -noreset: the server does not reset when its last client leaves. A
    # reset drops every client still connecting: a program that connects just
    # as a helper (the AT-SPI launcher) lets go of the display would be told
    # it cannot connect. A reset would also lose the desktop's resources set
    # below.
    Xvfb -displayfd 3 -noreset -screen 0 "${1:-1600x1000}x24" ${2:+-dpi "$2"} -nolisten tcp \
        3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    wait_until "Xvfb gives its display" test -s "$work/display" || return 1
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    if [ -n "${2:-}" ]; then
        xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$2
" || return 1
    fi
}

# Starts openbox on $DISPLAY, with the rules of CONFIG (an rc.xml) where
# given, notes it in $pids and returns once it manages the screen: a window
# mapped before then would escape its rules.
start_openbox() { # [CONFIG]
    openbox --sm-disable ${1:+--config-file "$1"} >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_until "openbox manages the screen" \
        sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# Runs SCRIPT again with ARGS on a private session bus (dbus-run-session);
# skips where that or Xvfb is missing. Scripts call it unless
# $PLOKETA_IN_SESSION says they already run there, and start their X server
# there with start_xvfb: a display that Xvfb picked itself, where xvfb-run -a
# would reuse the number of a server that is still going away and hand the
# program a display it cannot connect to.
rerun_in_session() { # SCRIPT ARGS...
    need_tools Xvfb dbus-run-session
    exec env PLOKETA_IN_SESSION=1 dbus-run-session -- "$@"
}

# Has the session bus start the AT-SPI bus (it does on the first call to it)
# for the display in $DISPLAY; skips where it cannot.
start_atspi_bus() {
    timeout 30 dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.UpdateActivationEnvironment \
        "dict:string:string:DISPLAY,$DISPLAY" >/dev/null || {
        echo "FAIL: the session bus did not take DISPLAY for the services it starts" >&2
        return 1
    }
    if ! timeout 30 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1; then
        echo "SKIP: the AT-SPI bus could not be started (is at-spi2-core installed?)"
        exit 77
    fi
}

# Makes fail count a failure in $status and go on with the other cases,
# instead of ending the script.
count_failures() {
    status=0
    fail() {
        echo "FAIL: $*" >&2
        status=1
    }
}

# The bytes of an output transfer to the data register, the diodes given D8
# first as on the command line.
output_bytes() { # DIODES
    local diodes=$1 i out=""
    for ((i = 7; i >= 0; i--)); do
        if [ "${diodes:i:1}" = 1 ]; then out+="0x02 0x06 0x02 "; else out+="0x00 0x04 0x00 "; fi
    done
    echo "${out}0x01 0x00"
}

# True once the text trace FILE shows an output transfer's latch pulse
# ended: the data register set to 0x00 after its last 0x01 (the latch).
transfer_ended() { # FILE
    awk '$2 == "W" && $4 == "0x01" { latched = 1; ended = 0 }
         $2 == "W" && $4 == "0x00" && latched { ended = 1 }
         END { exit !ended }' "$1"
}

# libxkbcommon-x11 copies X atom names with strndup from buffers that end
# right after the name; AddressSanitizer's strict string checks take that for
# an overflow. Turns them off for the programs started on X.
relax_asan_string_checks() {
    if [ -n "${ASAN_OPTIONS:-}" ]; then
        export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
    fi
}

# --- The windows, as xdotool and x_grab ($grab) see them ----------------------

# Prints the id of the first window whose name matches, once it is mapped.
find_window() { # NAME-REGEX
    timeout "$timeout_s" xdotool search --sync --onlyvisible --name "$1" | head -n1
}

click() { # WINDOW X,Y
    xdotool mousemove --sync --window "$1" "${2%,*}" "${2#*,}" click 1
}

# Places in the windows (client coordinates), as the panel's and the virtual
# board's layouts set them; diodes and switches numbered 1 .. 8.
panel_diode() { echo "$((480 - 64 * ($1 - 1) + 24)),128"; }
panel_switch() { echo "$((480 - 64 * ($1 - 1) + 24)),264"; }
panel_upisi=580,124
panel_ocitaj=576,260
panel_lpt1=24,365
panel_lpt2=24,381
panel_lpt3=24,397
board_diode() { echo "$((16 + 64 * (8 - $1) + 24)),52"; }
board_switch() { echo "$((16 + 64 * (8 - $1) + 24)),142"; }
board_lpt2=156,218

# Their colours: the panel's chosen diodes and read switches, the board's
# diodes lit and dark.
red='#ff0000' white='#ffffff' blue='#0000ff' lit='#ff0000' dark='#602020'

# True when every diode or indicator of WINDOW shows the colour of its state:
#   shows WINDOW PLACE-FUNCTION PATTERN(n = 1..8, '1'/'0') ON-COLOUR OFF-COLOUR
shows() {
    local window=$1 place=$2 pattern=$3 on=$4 off=$5 points=() wanted=() n
    for n in 1 2 3 4 5 6 7 8; do
        points+=("$("$place" "$n")")
        if [ "${pattern:$((n - 1)):1}" = 1 ]; then wanted+=("$on"); else wanted+=("$off"); fi
    done
    local got
    got=$("$grab" pixels "$window" "${points[@]}" 2>/dev/null | tr '\n' ' ') || return 1
    [ "$got" = "${wanted[*]} " ]
}
