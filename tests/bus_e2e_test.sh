#!/usr/bin/env bash
# The panel's session bus under load, as scripts use it: a panel in a virtual
# X server on a private session bus, flooded with overlapping calls from
# busctl and from the program's own commands, checked against the replies,
# the port writes in its trace, the latched patterns and the switches read;
# then a panel that is never activated, and the properties.
#
#   bus_e2e_test.sh PLOKETA
set -euo pipefail

program=$1
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
need_tools dbus-run-session busctl Xvfb xdotool xprop
make_work

dbus-run-session -- bash -s "$program" "$work" "$lib" <<'SESSION' || exit 1
set -euo pipefail
program=$1 work=$2
source "$3"
trap stop_started EXIT
start_xvfb

call() { busctl --user --timeout=60 call org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel "$@"; }
prop() { busctl --user get-property org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel "$1"; }

writes() { awk '$2 == "W" { n++ } END { print n + 0 }' "$1"; }
# The panel's trace is written behind its port accesses: waits for at least
# COUNT writes.
wait_writes() { # TRACE COUNT WHAT
    wait_until "$3: $2 port writes in the trace (has $(writes "$1"))" \
        eval "[ \"\$(writes '$1')\" -ge $2 ]"
}
# Once the panel has ended its trace is whole: it holds exactly COUNT writes,
# none late.
expect_writes() { # TRACE COUNT WHAT
    [ "$(writes "$1")" -eq "$2" ] || fail "$3: $(writes "$1") port writes, expected $2"
}

start_panel() { # TRACE ARGS...
    local trace=$1
    shift
    "$program" --board=virtual --switches=10100001 --trace="$trace" "$@" \
        >>"$work/panel.out" 2>>"$work/panel.err" &
    panel_pid=$!
    pids+=("$panel_pid")
    wait_until "the panel answers on the bus" eval 'prop Ready >/dev/null 2>&1'
}
stop_panel() {
    kill -TERM "$panel_pid"
    local status=0
    wait "$panel_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the panel ended with status $status (crashed?)"
}

# --- Floods and overlaps: every call one reply, each transfer whole ------------
# Each row: name, calls started at once, what each one is.
while read -r name count kind; do
    trace=$work/$name.txt
    start_panel "$trace"
    find_window '^Ploketa$' >/dev/null || fail "$name: no window"
    wait_until "$name: the activation's 0x00" grep -q ' W 0x378 0x00$' "$trace"
    mkdir -p "$work/$name"
    for ((i = 0; i < count; i++)); do
        case $kind in
        Write) what=Write ;;
        Read) what=Read ;;
        mixed) if ((i % 2)); then what=Read; else what=Write; fi ;;
        esac
        (
            s=0
            call "$what" >"$work/$name/$i.out" 2>"$work/$name/$i.err" || s=$?
            echo "$what $s" >"$work/$name/$i.status"
        ) &
    done
    wait_until "$name: every call answered" \
        eval "[ \$(ls '$work/$name' | grep -c status) -eq $count ]"
    kill -0 "$panel_pid" 2>/dev/null || fail "$name: the panel died"
    done_writes=$(cat "$work/$name"/*.status | grep -c 'Write 0$' || true)
    done_reads=$(cat "$work/$name"/*.status | grep -c 'Read 0$' || true)
    busy=$(cat "$work/$name"/*.err | grep -c 'wait their turn\|waited its turn' || true)
    others=$(cat "$work/$name"/*.status | grep -vc ' 0$' || true)
    [ "$others" -eq "$busy" ] || fail "$name: $others calls failed, only $busy of them as Busy (queue full or waited too long): $(cat "$work/$name"/*.err | sort | uniq -c)"
    [ $((done_writes + done_reads)) -ge 1 ] || fail "$name: no call succeeded"
    # Every successful read saw the board's switches.
    for f in "$work/$name"/*.out; do
        if [ -s "$f" ]; then
            grep -qx 's "10100001"' "$f" || fail "$name: a read answered $(cat "$f")"
        fi
    done
    stop_panel
    # A Write is 26 writes to the data register, a Read 20: each whole, and
    # none for a call refused.
    expect_writes "$trace" $((1 + 26 * done_writes + 20 * done_reads)) "$name"
    echo "$name: $count calls, $done_writes writes and $done_reads reads done, $busy busy"
done <<'ROWS'
writes-70 70 Write
reads-20 20 Read
mixed-300 300 mixed
ROWS


# --- Commands at once: each latches its own pattern, in turn ------------------
trace=$work/commands.txt
start_panel "$trace"
find_window '^Ploketa$' >/dev/null || fail "no window"
wait_until "the activation's 0x00" grep -q ' W 0x378 0x00$' "$trace"
"$program" write 11110000 >"$work/w1.out" 2>"$work/w1.err" &
w1=$!
"$program" write 00001111 >"$work/w2.out" 2>"$work/w2.err" &
w2=$!
"$program" read >"$work/r1.out" 2>"$work/r1.err" &
r1=$!
wait "$w1" || fail "write 11110000 failed"
wait "$w2" || fail "write 00001111 failed"
wait "$r1" || fail "read during the writes failed"
[ "$(cat "$work/r1.out")" = 10100001 ] || fail "read during the writes printed $(cat "$work/r1.out")"
diodes=$(prop Diodes)
case $diodes in
's "11110000"' | 's "00001111"') ;;
*) fail "the panel's diodes are $diodes after the two writes" ;;
esac
stop_panel
expect_writes "$trace" $((1 + 2 * 26 + 20)) "two writes and a read"
data=$(awk '$2 == "W" { printf "%s ", $4 }' "$trace")
for p in 11110000 00001111; do
    [[ $data == *"$(output_bytes "$p")"* ]] || fail "the pattern $p was not sent whole: $data"
done
echo "commands at once: PASS"

# --- Closed while calls wait: the transfer under way ends, the rest are told ---
# Three writes at once, and the panel asked to close (SIGTERM, as the desktop
# does) once the first one's transfer has begun: that transfer runs to its end
# and its call succeeds; no call that waited starts another one after it.
trace=$work/closing.txt
start_panel "$trace"
find_window '^Ploketa$' >/dev/null || fail "closing: no window"
wait_until "closing: the activation's 0x00" grep -q ' W 0x378 0x00$' "$trace"
mkdir -p "$work/closing"
for i in 0 1 2; do
    (
        s=0
        call WriteDiodes ss "" 11111111 >"$work/closing/$i.out" 2>"$work/closing/$i.err" || s=$?
        echo "$s" >"$work/closing/$i.status"
    ) &
done
wait_writes "$trace" 3 "closing: the first transfer under way"
stop_panel
wait_until "closing: every call answered" \
    eval "[ \$(ls '$work/closing' | grep -c status) -eq 3 ]"
written=$(cat "$work/closing"/*.status | grep -cx 0 || true)
closed=$(cat "$work/closing"/*.err | grep -c 'was closed before' || true)
[ "$written" -eq 1 ] ||
    fail "closing: $written calls answered as written, expected only the one under way: $(cat "$work/closing"/*.out)"
[ "$closed" -ge 1 ] || fail "closing: no waiting call was told the panel closed: $(cat "$work/closing"/*.err)"
expect_writes "$trace" $((1 + 26)) "closing: a transfer after the close;"
echo "closed while calls wait: PASS"

# --- Not ready: started minimised, never activated ----------------------------
# Under openbox with a rule that starts every window iconic: no activation,
# so the first call that acts makes the start state, and nothing goes
# anywhere but the selected port.
if command -v openbox >/dev/null; then
    mkdir -p "$work/openbox"
    cat >"$work/openbox/rc.xml" <<'RC'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications><application class="*"><iconic>yes</iconic></application></applications>
</openbox_config>
RC
    start_openbox "$work/openbox/rc.xml"
    trace=$work/iconic.txt
    start_panel "$trace"
    # Nothing to wait for: a window manager's chance to activate what it
    # should not.
    sleep 1
    [ "$(prop Ready)" = "b false" ] || fail "iconic: the panel is ready without activation"
    [ "$(prop Port)" = 's ""' ] || fail "iconic: a port is reported before any is selected"
    [ "$(writes "$trace")" -eq 0 ] || fail "iconic: port writes before any call"
    "$program" write 10000001 >"$work/iw.out" 2>"$work/iw.err" || fail "iconic: write failed"
    wait_writes "$trace" $((1 + 26)) "iconic: the start state and the write"
    [ "$(awk '$2 == "W" { print $3, $4; exit }' "$trace")" = "0x378 0x00" ] ||
        fail "iconic: the first write is not the start state's 0x00 to LPT1"
    ! grep -qE ' (W|R) 0x00[0-9a-f] ' "$trace" || fail "iconic: an access below the port"
    ! grep -q 'refused an access' "$work/panel.err" || fail "iconic: an access was refused"
    [ "$(prop Ready)" = "b true" ] || fail "iconic: not ready after the write"
    [ "$(prop Diodes)" = 's "10000001"' ] || fail "iconic: diodes $(prop Diodes)"
    read_out=$("$program" read 2>"$work/ir.err") || fail "iconic: read failed"
    [ "$read_out" = 10100001 ] || fail "iconic: read printed $read_out"
    # Restored and activated: the start state is not made again.
    window=$(xdotool search --name '^Ploketa$' | head -n1)
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    # Nothing to wait for: a moment in which the panel would take the
    # activation for its first, and write the start state again.
    sleep 0.5
    [ "$(prop Diodes)" = 's "10000001"' ] || fail "iconic: the activation cleared the diodes"
    stop_panel
    [ "$(grep -c ' W 0x378 0x00$' "$trace")" -ge 1 ] || fail "iconic: trace lost"
    expect_writes "$trace" $((1 + 26 + 20)) "iconic: the activation wrote again;"
    echo "not ready, minimised: PASS"
else
    echo "not ready, minimised: skipped (openbox is missing)"
fi
SESSION

# --- A panel with a display and no session bus starts no bus daemon -----------
if command -v strace >/dev/null; then
    (
        unset DBUS_SESSION_BUS_ADDRESS
        export XDG_RUNTIME_DIR=$work/runtime
        mkdir -p "$XDG_RUNTIME_DIR"
        trap stop_started EXIT
        start_xvfb
        strace -f -qq -e trace=execve -o "$work/execs.txt" "$program" --board=virtual \
            >"$work/nobus.out" 2>"$work/nobus.err" &
        tracer=$!
        pids+=("$tracer")
        find_window '^Ploketa$' >/dev/null || fail "no bus: no window"
        sleep 1 # nothing to wait for: the panel's chance to start a program
        kill -TERM "$(pgrep -P "$tracer" | head -n1)" 2>/dev/null || true
        wait "$tracer" || true
        execs=$(grep -c 'execve(' "$work/execs.txt")
        [ "$execs" -eq 1 ] || fail "no bus: the panel ran $((execs - 1)) programs: $(grep execve "$work/execs.txt")"
    ) || exit 1
    echo "no session bus, none started: PASS"
else
    echo "no session bus: skipped (strace is missing)"
fi
echo PASS
