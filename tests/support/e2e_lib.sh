# Shared by the end-to-end scripts, sourced with $work (their scratch folder)
# and $timeout_s (how long anything may take to appear) set.

# Says what failed, with the standard error of the programs run (the files
# $work/*.err and $work/stderr), and ends the script.
fail() {
    echo "FAIL: $*" >&2
    local f
    for f in "$work"/*.err "$work/stderr"; do
        if [ -s "$f" ]; then
            echo "--- $(basename "$f"):" >&2
            cat "$f" >&2
        fi
    done
    exit 1
}

# Polls `condition` (a command) until it holds or the time is up.
wait_until() { # WHAT COMMAND...
    local what=$1
    shift
    local deadline=$((SECONDS + timeout_s))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited ${timeout_s}s)"
        sleep 0.1
    done
}

# Starts Xvfb on a free display, notes its pid in $xvfb_pid and exports
# DISPLAY; nothing else of a desktop is left in the environment.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_until "Xvfb gives its display" test -s "$work/display"
    export DISPLAY=":$(head -n1 "$work/display")"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}
