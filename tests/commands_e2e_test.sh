#!/usr/bin/env bash
# The commands write, read and watch of the built program, as a script runs
# them: first on a port of their own (the virtual board, a port held by
# another program), without any display or session bus; then through a
# panel running in a virtual X server on a private session bus, checked on
# the panel's screen and in its trace.
#
#   commands_e2e_test.sh PLOKETA X_GRAB PPDEV_SHIM
set -euo pipefail

program=$1
grab=$2
shim=$3

lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"

make_work

# Runs the program with a bound against hangs; its status in $status.
run() { # NAME ARGS...: stdout to $work/NAME.out, stderr to $work/NAME.err
    local name=$1
    shift
    status=0
    timeout -s KILL "$timeout_s" "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
        status=$?
}

expect_status() { # NAME WANTED
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
}

written() { # TRACE PORT: the bytes written there, on one line
    awk -v p="$2" '$2 == "W" && $3 == p { printf "%s%s", sep, $4; sep = " " } END { print "" }' "$1"
}

# --- On a port of their own ------------------------------------------------------
(
    # No session bus and no display: nothing to go through, nothing to show on.
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    export XDG_RUNTIME_DIR=$work

    run write write 10000001 --board=virtual --trace="$work/write.txt"
    expect_status write 0
    [ "$(wc -l <"$work/write.txt")" -eq 26 ] || fail "write: not 26 accesses in the trace"
    [ "$(written "$work/write.txt" 0x378)" = "$(output_bytes 10000001)" ] ||
        fail "write: wrong bytes: $(written "$work/write.txt" 0x378)"
    grep -q '^ploketa: the virtual board at LPT1 lights 10000001 (D8 first)$' "$work/write.err" ||
        fail "write: the board's diodes are not told"
    [ ! -s "$work/write.out" ] || fail "write printed on standard output"

    run write2 write 01100000 --board=virtual --port=LPT2 --trace="$work/write2.txt"
    expect_status write2 0
    [ "$(written "$work/write2.txt" 0x278)" = "$(output_bytes 01100000)" ] ||
        fail "write --port=LPT2: wrong bytes"

    # Each format of a reading: switches 8, 6 and 1 on.
    while read -r format printed; do
        run "read-$format" read --board=virtual --switches=10100001 --format="$format"
        expect_status "read --format=$format" 0
        [ "$(cat "$work/read-$format.out")" = "$printed" ] ||
            fail "read --format=$format printed '$(cat "$work/read-$format.out")'"
    done <<'EOF'
bits 10100001
hex 0xa1
json {"port":"LPT1","switches":{"1":true,"2":false,"3":false,"4":false,"5":false,"6":true,"7":false,"8":true}}
EOF

    # Mistakes on the command line: status 2 and a word on why.
    while read -r args; do
        # shellcheck disable=SC2086 # the words of a case are its arguments
        run usage $args
        expect_status "ploketa $args" 2
        grep -q "^ploketa: " "$work/usage.err" || fail "ploketa $args: no message"
    done <<'EOF'
write
write 1234
read --format=xml
watch --interval=-5
read --port=LPT9
frobnicate
EOF

    # A port that another program holds: its own status, not a virtual board.
    mkdir -p "$work/proc/sys/dev/parport/parport0" "$work/dev"
    printf '888\t1912\n' >"$work/proc/sys/dev/parport/parport0/base-addr"
    : >"$work/dev/parport0"
    asan=${ASAN_OPTIONS:-}
    PLOKETA_PROC_ROOT=$work/proc PLOKETA_DEV_ROOT=$work/dev PLOKETA_SHIM_HELD=1 \
        PLOKETA_SHIM_LOG=$work/ppdev.log LD_PRELOAD=$shim \
        ASAN_OPTIONS=${asan:+$asan:}verify_asan_link_order=0 \
        run held write 11111111 --board=hardware
    expect_status "write on a held port" 3
    grep -q "another program" "$work/held.err" || fail "held: the holder is not said"
    ! grep -q "^w " "$work/ppdev.log" || fail "held: bytes were written to a held port"
    # Also with the automatic choice: the port is there, so no virtual board
    # stands in for it.
    PLOKETA_PROC_ROOT=$work/proc PLOKETA_DEV_ROOT=$work/dev PLOKETA_SHIM_HELD=1 \
        PLOKETA_SHIM_LOG=$work/ppdev.log LD_PRELOAD=$shim \
        ASAN_OPTIONS=${asan:+$asan:}verify_asan_link_order=0 \
        run held-auto read
    expect_status "read on a held port, automatic choice" 3
    ! grep -q "virtual board" "$work/held-auto.err" || fail "held: the virtual board stood in"
    grep -q "^ploketa: LPT1 cannot be driven: .*another program" "$work/held-auto.err" ||
        fail "held: the command does not say why it stops"
    # One failure, one line.
    [ "$(grep -c "^ploketa:" "$work/held-auto.err")" -eq 1 ] ||
        fail "held: more than one line for one failure"

    # watch: ends in order on SIGTERM (a background job of a script has
    # SIGINT ignored, and keeps it so), and when its reader leaves.
    "$program" watch --board=virtual --interval=50 >"$work/watch.out" 2>"$work/watch.err" &
    watcher=$!
    pids+=("$watcher")
    wait_until "watch prints its first reading" test -s "$work/watch.out"
    kill -TERM "$watcher"
    wait_until "watch ends after SIGTERM" eval '! kill -0 "$watcher" 2>/dev/null'
    status=0
    wait "$watcher" || status=$?
    expect_status "watch after SIGTERM" 0
    grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}[+-][0-9]{2}:[0-9]{2} 00000000$' \
        "$work/watch.out" || fail "watch printed '$(head -n1 "$work/watch.out")'"

    status=0
    first=$(timeout -s KILL "$timeout_s" bash -c \
        '"$1" watch --board=virtual --interval=50 2>"$2" | head -n 1; exit "${PIPESTATUS[0]}"' \
        _ "$program" "$work/pipe.err") || status=$?
    expect_status "watch into a pipe whose reader left" 0
    [ "${first##* }" = 00000000 ] || fail "watch into a pipe printed '$first'"
) || exit 1
echo "commands on their own port: PASS"

# --- Through a running panel ----------------------------------------------------
command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (package dbus)"
dbus-run-session -- bash -s "$program" "$grab" "$work" "$lib" "$shim" <<'SESSION' || exit 1
set -euo pipefail
program=$1 grab=$2 work=$3 shim=$5
source "$4"
trap stop_started EXIT
start_xvfb

"$program" --board=virtual --switches=10100001 --trace="$work/panel.txt" \
    >"$work/panel.out" 2>"$work/panel.err" &
panel_pid=$!
pids+=("$panel_pid")
panel=$(find_window '^Ploketa$') || fail "the panel's window did not appear"
wait_until "the panel's activation writes 0x00" grep -q ' W 0x378 0x00$' "$work/panel.txt"

timeout -s KILL "$timeout_s" "$program" write 10000001 >"$work/bus-write.out" \
    2>"$work/bus-write.err" || fail "write through the panel failed"
grep -q "through the running panel" "$work/bus-write.err" || fail "write: the panel is not said"
# The panel repaints as its event loop gets to it.
wait_until "the panel shows D8 and D1 red" shows "$panel" panel_diode 10000001 "$red" "$white"
# The panel ran the transfer: its trace holds it after the activation's 0x00
# (the trace is written behind the port accesses, so it is waited for).
panel_traced() {
    awk '$2 == "W" && $3 == "0x378" { printf "%s ", $4 }' "$work/panel.txt" |
        grep -q "^0x00 $(output_bytes 10000001) $"
}
wait_until "the panel's trace holds the transfer" panel_traced

read_out=$(timeout -s KILL "$timeout_s" "$program" read 2>"$work/bus-read.err") ||
    fail "read through the panel failed"
[ "$read_out" = 10100001 ] || fail "read through the panel printed '$read_out'"
# (Patterns of the panel's places are D1 first.)
wait_until "the panel shows P8, P6 and P1 blue" shows "$panel" panel_switch 10000101 "$blue" "$white"
# A panel that does not answer (stopped): a command waiting on it ends at
# once on SIGTERM, not when its call gives up after 30 s.
kill -STOP "$panel_pid"
trap 'kill -CONT "$panel_pid" 2>/dev/null; stop_started' EXIT
# The bus's monitor shows when the command's call has gone out to the panel.
dbus-monitor --session "type='method_call',member='ReadSwitches'" >"$work/calls.txt" \
    2>"$work/monitor.err" &
pids+=("$!")
wait_until "the bus's monitor is ready" grep -q 'member=NameLost' "$work/calls.txt"
"$program" read >"$work/stopped.out" 2>"$work/stopped.err" &
reader=$!
pids+=("$reader")
wait_until "read says it goes through the panel" grep -q "through the running panel" \
    "$work/stopped.err"
wait_until "read calls the panel" grep -q 'member=ReadSwitches' "$work/calls.txt"
kill -TERM "$reader"
timeout_s=10 wait_until "read ends on SIGTERM while the panel does not answer" \
    eval '! kill -0 "$reader" 2>/dev/null'
kill -CONT "$panel_pid"

# A panel whose port's driver fails every write (the port of the test's
# making above): a command through it fails as on its own port, and read
# prints no reading.
kill -TERM "$panel_pid"
wait_until "the first panel ends" eval '! kill -0 "$panel_pid" 2>/dev/null'
trap stop_started EXIT # nothing is stopped any more
asan=${ASAN_OPTIONS:-}
QT_QPA_PLATFORM=offscreen PLOKETA_PROC_ROOT=$work/proc PLOKETA_DEV_ROOT=$work/dev \
    PLOKETA_SHIM_FAIL=write LD_PRELOAD=$shim ASAN_OPTIONS=${asan:+$asan:}verify_asan_link_order=0 \
    "$program" --board=hardware >"$work/failing.out" 2>"$work/failing.err" &
pids+=("$!")
wait_until "the failing panel answers on the bus" eval \
    'busctl --user get-property org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel Ready >/dev/null 2>&1'
failing_line="the running panel's port failed: LPT1 (0x378): $work/dev/parport0: writing the data register failed (Input/output error); the transfer failed"
for command in "write 10000001" read; do
    status=0
    # shellcheck disable=SC2086
    timeout -s KILL "$timeout_s" "$program" $command >"$work/failing-cmd.out" \
        2>"$work/failing-cmd.err" || status=$?
    [ "$status" -eq 3 ] || fail "$command through a failing port: status $status, expected 3"
    grep -qxF "ploketa: $failing_line" "$work/failing-cmd.err" ||
        fail "$command through a failing port said: $(cat "$work/failing-cmd.err")"
    [ ! -s "$work/failing-cmd.out" ] || fail "$command through a failing port printed a reading"
done
echo "commands through the panel: PASS"
SESSION
echo "PASS"
