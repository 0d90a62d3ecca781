#!/usr/bin/env bash
# The commands' side of the session bus when it fails them: a bus that
# accepts the connection and never answers gives a command 5 s, then one
# line and status 3, and Ctrl+C, SIGTERM or SIGHUP end it at once meanwhile;
# `watch` into a full disk ends with one line and status 1, as `read` does.
#
#   bus_client_e2e_test.sh PLOKETA
set -euo pipefail

program=$1
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
need_tools python3 timeout
make_work
count_failures

now_ms() { date +%s%3N; }
lines() { grep -c '^ploketa: ' "$1" || true; }

# --- A bus that accepts and never answers ----------------------------------------
# Every connection is taken and held open without a byte in answer; each one
# is noted in the file accepted.
python3 - "$work/silent" "$work/accepted" <<'PY' &
import os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(64)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
    with open(sys.argv[2], "a") as f:
        f.write("accepted\n")
PY
pids+=("$!")
wait_until "the silent bus listens" test -S "$work/silent"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/silent
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# Each row: name, the signal sent once the command has connected (- for
# none), the status wanted, a word of its one line, the command.
while read -r name signal wanted word args; do
    : >"$work/accepted"
    err=$work/$name.err
    start=$(now_ms)
    # The signals as a terminal leaves them: a script's background job
    # would have SIGINT ignored.
    # shellcheck disable=SC2086 # the arguments are words
    env --default-signal=INT timeout -s KILL 30 "$program" $args >"$work/$name.out" 2>"$err" &
    pid=$!
    wait_until "$name: the command connects" test -s "$work/accepted"
    connected=$(now_ms)
    if [ "$signal" != - ]; then
        kill "-$signal" "$(pgrep -P "$pid" || echo "$pid")" 2>/dev/null || true
    fi
    rc=0
    wait "$pid" || rc=$?
    took=$(($(now_ms) - connected))
    [ "$rc" -eq "$wanted" ] || fail "$name: status $rc, expected $wanted"
    [ "$(lines "$err")" -eq 1 ] || fail "$name: not one line: $(cat "$err")"
    grep -q "$word" "$err" || fail "$name: the line does not say '$word': $(cat "$err")"
    if [ "$signal" = - ]; then
        # The bound, 5 s from the start, and not much more.
        [ $(($(now_ms) - start)) -ge 4900 ] || fail "$name: gave up before 5 s"
        [ "$took" -lt 9000 ] || fail "$name: took ${took} ms past the connection"
    else
        [ "$took" -lt 2000 ] || fail "$name: took ${took} ms to end on $signal"
    fi
    echo "$name: status $rc after $took ms"
done <<'ROWS'
read-bound - 3 within.5.s read
write-bound - 3 within.5.s write 10000001
watch-bound - 3 within.5.s watch
read-ctrl-c INT 130 SIGINT read
read-term TERM 143 SIGTERM read
watch-term TERM 143 SIGTERM watch
write-hup HUP 129 SIGHUP write 10000001
ROWS

# --- Standard output on a full disk -----------------------------------------------
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work
while read -r name args; do
    rc=0
    # shellcheck disable=SC2086 # the arguments are words
    timeout -s KILL 60 "$program" $args --board=virtual --quiet >/dev/full 2>"$work/$name.err" ||
        rc=$?
    [ "$rc" -eq 1 ] || fail "$name >/dev/full: status $rc, expected 1"
    [ "$(lines "$work/$name.err")" -eq 1 ] || fail "$name: not one line: $(cat "$work/$name.err")"
    grep -q 'standard output' "$work/$name.err" || fail "$name: $(cat "$work/$name.err")"
    echo "$name >/dev/full: status $rc"
done <<'ROWS'
read read
watch watch --interval=10
ROWS
exit "$status"
