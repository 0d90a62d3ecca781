#!/usr/bin/env bash
# The program starts no other program, nor any process of its own, in a
# whole desktop session: the panel on a virtual X server with a session bus
# and the accessibility bus on, transfers pressed in the window and called
# over the bus, and the commands through it and on their own port; counted
# with strace (a thread is no process). So no child can inherit the quit
# signals' blocked mask or a port's access.
#
#   no_children_e2e_test.sh PLOKETA
set -euo pipefail

program=$1
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
need_tools dbus-run-session busctl Xvfb xdotool strace
make_work

dbus-run-session -- bash -s "$program" "$work" "$lib" <<'SESSION' || exit $?
set -euo pipefail
program=$1 work=$2
source "$3"
trap stop_started EXIT
count_failures
start_xvfb
start_atspi_bus
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

prop() { busctl --user get-property org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel "$1"; }
traced() { # NAME ARGS...: the program under strace, in the background
    local name=$1
    shift
    strace -f -qq -e trace=execve,fork,vfork,clone,clone3 -o "$work/$name.strace" \
        "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    tracer=$!
    pids+=("$tracer")
}
# Fails unless the run of NAME executed only the program and made no
# process but threads.
started_nothing() { # NAME
    local execs forks
    execs=$(grep -c 'execve(' "$work/$1.strace" || true)
    forks=$(grep -E '(fork|clone3?)\(' "$work/$1.strace" | grep -v CLONE_THREAD || true)
    [ "$execs" -eq 1 ] || fail "$1: $((execs - 1)) programs run: $(grep execve "$work/$1.strace")"
    [ -z "$forks" ] || fail "$1: processes made: $forks"
    echo "$1: no process started"
}

# The panel, with the transfers of each kind.
traced panel --board=virtual --switches=10100001
panel_tracer=$tracer
panel=$(find_window '^Ploketa$') || fail "no window"
wait_until "the panel answers on the bus" eval 'prop Ready >/dev/null 2>&1'
click "$panel" "$panel_upisi"
click "$panel" "$panel_ocitaj"
busctl --user call org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel Read >/dev/null ||
    fail "Read over the bus failed"

# The commands, through the panel and on their own port.
while read -r name args; do
    # shellcheck disable=SC2086 # the arguments are words
    traced "$name" $args
    rc=0
    wait "$tracer" || rc=$?
    [ "$rc" -eq 0 ] || fail "$name: status $rc"
    started_nothing "$name"
done <<'ROWS'
write-through-panel write 10000001
read-through-panel read
read-own-port read --no-panel --board=virtual
write-own-port write 11000011 --no-panel --board=virtual
ROWS

kill -TERM "$(pgrep -P "$panel_tracer" | head -n1)"
wait "$panel_tracer" || true
started_nothing panel
exit "$status"
SESSION
echo PASS
