#!/usr/bin/env bash
# The dump of a run, read by the waveform tools as users have them: the
# program in a virtual X server writes a Value Change Dump while an output
# transfer of D1, D3 and D8 is pressed with xdotool; then sigrok-cli (the
# libsigrok of Debian 12, as under PulseView) decodes the byte shifted to
# the diodes with its SPI decoder, and GTKWave's converter reads the dump.
#
#   trace_viewers_test.sh PLOKETA X_GRAB SIGROK_CLI VCD2FST FST2VCD
#
# Exits 77 (skipped) where sigrok-cli or GTKWave's converters are missing.
set -euo pipefail

program=$1 grab=$2 sigrok=$3 vcd2fst=$4 fst2vcd=$5
timeout_s=60 # for anything to appear; generous for a loaded machine

for tool in "$sigrok" "$vcd2fst" "$fst2vcd"; do
    if [ ! -x "$tool" ]; then
        echo "SKIP: $tool is not installed (scripts/deps.sh installs sigrok-cli and gtkwave)"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$program_pid" ] && wait "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/stderr" ]; then
        echo "--- the program's standard error:" >&2
        cat "$work/stderr" >&2
    fi
    exit 1
}

wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + timeout_s))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited ${timeout_s}s)"
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until "Xvfb gives its display" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

dump=$work/run.vcd
"$program" --board=virtual --trace="$dump" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

find_window() {
    timeout "$timeout_s" xdotool search --sync --onlyvisible --name "$1" | head -n1
}
panel=$(find_window '^Ploketa$') || fail "the panel's window did not appear"
board=$(find_window '^Virtual board') || fail "the virtual board's window did not appear"

# Places in the windows (client coordinates), as the two layouts set them.
panel_diode() { echo "$((480 - 64 * ($1 - 1) + 24)),128"; }
panel_upisi=580,124
board_diode() { echo "$((16 + 64 * (8 - $1) + 24)),52"; }
red='#ff0000' white='#ffffff' lit='#ff0000' dark='#602020'

click() { xdotool mousemove --sync --window "$1" "${2%,*}" "${2#*,}" click 1; }
shows() { # WINDOW PLACE-FUNCTION PATTERN ON-COLOUR OFF-COLOUR
    local window=$1 place=$2 pattern=$3 on=$4 off=$5 points=() expected=() n got
    for n in 1 2 3 4 5 6 7 8; do
        points+=("$("$place" "$n")")
        if [ "${pattern:$((n - 1)):1}" = 1 ]; then expected+=("$on"); else expected+=("$off"); fi
    done
    got=$("$grab" pixels "$window" "${points[@]}" 2>/dev/null | tr '\n' ' ') || return 1
    [ "$got" = "${expected[*]} " ]
}

for n in 1 3 8; do click "$panel" "$(panel_diode $n)"; done
wait_until "the panel shows D1, D3, D8 red" shows "$panel" panel_diode 10100001 "$red" "$white"
click "$panel" "$panel_upisi"
wait_until "the board lights diodes 1, 3, 8" shows "$board" board_diode 10100001 "$lit" "$dark"
sleep 0.5 # the latch pulse ends 100 ms after it began

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ -s "$dump" ] || fail "no dump written"

# sigrok: every sample read, and the SPI decoder names the byte, D1 first.
decoded=$("$sigrok" -i "$dump" -P spi:clk=d2_shift_clock:mosi=d1_data -A spi=mosi-data 2>&1) ||
    fail "sigrok-cli cannot read the dump: $decoded"
[ "$decoded" = "spi-1: A1" ] || fail "sigrok's SPI decoder gives '$decoded', not the byte A1"

# GTKWave: its converter takes the dump in, and gives back every wire.
"$vcd2fst" "$dump" "$work/run.fst" >"$work/vcd2fst.log" 2>&1 ||
    fail "vcd2fst cannot read the dump: $(cat "$work/vcd2fst.log")"
wires=$("$fst2vcd" "$work/run.fst" | grep -c '^\$var wire 1 ') ||
    fail "fst2vcd gives no wires back"
[ "$wires" -eq 48 ] || fail "GTKWave reads $wires single-bit wires, not 48"

echo "PASS"
