#!/usr/bin/env bash
# The panel at start-up on a display whose buses accept the connection and
# never answer: the accessibility bus that the display's root window names
# (AT_SPI_BUS) or that the session bus's launcher hands out, and the session
# bus itself. Each case is a row of the table below: the program ends by
# itself once the bound has passed, or on SIGTERM or SIGINT, with the
# documented status and one line naming what did not answer; a trace file it
# created is removed, an existing one is left as it was.
#   start_up_buses_test.sh PLOKETA
set -uo pipefail
program=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3

source "$here/support/e2e_lib.sh"

need_tools Xvfb xprop dbus-daemon dbus-send pgrep "$python"
[ -x /usr/libexec/at-spi-bus-launcher ] || {
    echo "SKIP: at-spi-bus-launcher is missing (at-spi2-core)"
    exit 77
}
relax_asan_string_checks
make_work
bound_s=10
earlier_trace='12 W 0x378 0x00'

# A socket at PATH that takes connections and never says a word; each
# connection it takes adds a line to PATH.log.
start_silent_server() { # PATH
    rm -f "$1" "$1.log"
    "$python" -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(8)
held = []
while True:
    c, _ = s.accept(); held.append(c)
    with open(sys.argv[1] + ".log", "a") as log: print("accepted", file=log)
' "$1" 2>"$work/silent.err" &
    pids+=($!)
    wait_until "the silent server listens at $1" test -S "$1"
}

# A session bus of the case's own, with the desktop's accessibility bus
# launched on it, whose daemon is then stopped: the launcher still hands out
# the address, and the bus there takes connections and never answers.
# A private session bus, exported; its daemon's pid in $session_daemon.
start_session_bus() {
    local out
    # The accessibility bus it launches goes in the case's own folder.
    out=$(XDG_RUNTIME_DIR=$work dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
    session_daemon=$(sed -n 2p <<<"$out")
    pids+=("$session_daemon")
}
stopped_a11y_daemon=
start_bus_with_stopped_accessibility() {
    start_session_bus || return 1
    if ! timeout 30 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1; then
        echo "SKIP: the AT-SPI bus could not be started"
        exit 77
    fi
    # The launcher leaves its session's process tree; it is found through
    # the bus, and its daemon by the case's own socket path.
    local launcher
    launcher=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        string:org.a11y.Bus | awk '{ print $2 }') || return 1
    pids+=("$launcher")
    stopped_a11y_daemon=$(pgrep -P "$launcher" -f "$work/at-spi/bus") || return 1
    kill -STOP "$stopped_a11y_daemon"
}
resume_stopped() {
    if [ -n "$stopped_a11y_daemon" ]; then
        kill -KILL "$stopped_a11y_daemon" 2>/dev/null
        stopped_a11y_daemon=
    fi
}

start_xvfb 1024x768 96 # -noreset: the root window's properties stay
count_failures

a11y_remedy="(check that at-spi-bus-launcher and the accessibility bus's dbus-daemon run)"
bus_remedy="(check that the session's D-Bus daemon runs, or unset DBUS_SESSION_BUS_ADDRESS)"

# An input method whose bus Qt connects to while the application object is
# made: IBus, on a private bus of its own that answers (its daemon's program
# only needs to be there). Qt makes its bus connections one at a time, so
# this one waits behind a bus that does not answer.
im_env=()
with_ibus() {
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
    pids+=("$(sed -n 2p <<<"$out")")
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/ibus-daemon"
    chmod +x "$work/bin/ibus-daemon"
    im_env=(QT_IM_MODULE=ibus "IBUS_ADDRESS=$(sed -n 1p <<<"$out")" "PATH=$work/bin:$PATH")
}

# silent: what does not answer (+ibus: with IBus as the input method)
# signal: none, or sent once it waits there
# trace: created or existing     then the status and the one line expected.
while IFS='|' read -r name silent signal trace want_status want_line; do
    [ -n "$name" ] || continue
    unset DBUS_SESSION_BUS_ADDRESS
    xprop -root -remove AT_SPI_BUS
    waits_at=
    im_env=()
    case $silent in *+ibus)
        with_ibus || fail "$name: no bus for the input method"
        silent=${silent%+ibus}
        ;;
    esac
    case $silent in
    display_names_a11y)
        # The bridge looks at the display's word only with a session bus.
        start_session_bus || fail "$name: no session bus"
        start_silent_server "$work/a11y"
        xprop -root -format AT_SPI_BUS 8s -set AT_SPI_BUS "unix:path=$work/a11y"
        waits_at=$work/a11y.log
        ;;
    launcher_gives_a11y)
        start_bus_with_stopped_accessibility || fail "$name: the accessibility bus could not be stopped"
        ;;
    session_bus)
        start_silent_server "$work/bus"
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
        waits_at=$work/bus.log
        ;;
    esac
    rm -f "$work/trace.txt"
    [ "$trace" = existing ] && echo "$earlier_trace" >"$work/trace.txt"

    started=$SECONDS
    # A background job of a script ignores SIGINT unless told otherwise.
    XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb env --default-signal=INT "${im_env[@]}" "$program" --board=virtual \
        --trace="$work/trace.txt" >"$work/stdout" 2>"$work/stderr" &
    pid=$!
    pids+=("$pid")
    if [ "$signal" != none ]; then
        wait_until "$name: the program connects to the silent bus" test -s "$waits_at"
        kill "-$signal" "$pid"
    fi
    # Generous: the bound, then a loaded machine's delays.
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    if ! timeout_s=$((bound_s + 50)) poll_until ended; then
        fail "$name: still running after $((bound_s + 50)) s"
        kill -KILL "$pid"
    fi
    code=0
    wait "$pid" || code=$?
    took=$((SECONDS - started))
    [ "$code" = "$want_status" ] || fail "$name: status $code, not $want_status"
    want="ploketa: ${want_line/@a11y/$a11y_remedy}"
    want=${want/@bus/$bus_remedy}
    got=$(grep -v '^QStandardPaths' "$work/stderr")
    [ "$got" = "$want" ] || fail "$name: said '$got', not '$want'"
    if [ "$signal" = none ]; then
        [ "$took" -ge $((bound_s - 1)) ] || fail "$name: gave up after $took s, before the bound"
    else
        [ "$took" -lt "$bound_s" ] || fail "$name: waited $took s for the bound despite SIG$signal"
    fi
    if [ "$trace" = existing ]; then
        [ "$(cat "$work/trace.txt")" = "$earlier_trace" ] || fail "$name: the existing trace was changed"
    else
        [ ! -e "$work/trace.txt" ] || fail "$name: the trace file it created is left behind"
    fi
    resume_stopped
    # Everything of this case but the X server.
    for p in "${pids[@]}"; do [ "$p" = "$xvfb_pid" ] || kill "$p" 2>/dev/null; done
    pids=("$xvfb_pid")
done <<'CASES'
A11yBound|display_names_a11y|none|created|1|the accessibility bus did not answer within 10 s @a11y
A11ySigterm|display_names_a11y|TERM|existing|143|ended by SIGTERM while waiting for the accessibility bus to answer
A11ySigint|display_names_a11y|INT|created|130|ended by SIGINT while waiting for the accessibility bus to answer
LauncherA11yBound|launcher_gives_a11y|none|created|1|the accessibility bus did not answer within 10 s @a11y
SessionBusOnDisplaySigterm|session_bus|TERM|created|143|ended by SIGTERM while waiting for the session bus to answer
SessionBusOnDisplayBound|session_bus|none|existing|1|the session bus did not answer within 10 s @bus
SessionBusWithInputMethodBound|session_bus+ibus|none|created|1|the session bus did not answer within 10 s @bus
SessionBusWithInputMethodSigterm|session_bus+ibus|TERM|existing|143|ended by SIGTERM while waiting for the session bus to answer
LauncherA11yWithInputMethodBound|launcher_gives_a11y+ibus|none|created|1|the accessibility bus did not answer within 10 s @a11y
CASES

[ "$status" = 0 ] && echo PASS
exit "$status"
