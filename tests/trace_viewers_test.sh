#!/usr/bin/env bash
# The dump of a run, read by the waveform tools as users have them: the
# program in a virtual X server writes a Value Change Dump while an output
# transfer of D1, D3 and D8 is pressed with xdotool; then sigrok-cli (the
# libsigrok of Debian 12, as under PulseView) decodes the byte shifted to
# the diodes with its SPI decoder as the README has it, and GTKWave's
# converter reads the dump.
#
#   trace_viewers_test.sh PLOKETA X_GRAB SIGROK_CLI VCD2FST FST2VCD
#
# Exits 77 (skipped) where sigrok-cli or GTKWave's converters are missing.
set -euo pipefail

program=$1 grab=$2 sigrok=$3 vcd2fst=$4 fst2vcd=$5
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"

for tool in "$sigrok" "$vcd2fst" "$fst2vcd"; do
    if [ ! -x "$tool" ]; then
        echo "SKIP: $tool is not installed (scripts/deps.sh installs sigrok-cli and gtkwave)"
        exit 77
    fi
done

make_work

start_xvfb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

dump=$work/run.vcd
start_program --board=virtual --trace="$dump"

panel=$(find_window '^Ploketa$') || fail "the panel's window did not appear"
board=$(find_window '^Virtual board') || fail "the virtual board's window did not appear"

for n in 1 3 8; do click "$panel" "$(panel_diode $n)"; done
wait_until "the panel shows D1, D3, D8 red" shows "$panel" panel_diode 10100001 "$red" "$white"
click "$panel" "$panel_upisi"
wait_until "the board lights diodes 1, 3, 8" shows "$board" board_diode 10100001 "$lit" "$dark"
# The latch pulse ends 100 ms after it began: SIGTERM closes the panel once
# the transfer under way has ended, so the dump holds it whole.
end_program
[ -s "$dump" ] || fail "no dump written"

# sigrok: every sample read, and the SPI decoder names the byte, D8 first
# as the panel shows it.
p=lpt1
decoded=$("$sigrok" -i "$dump" -P spi:clk=${p}_d2_shift_clock_load:mosi=${p}_d1_serial_data:cs=${p}_d3_clock:cs_polarity=active-low:bitorder=lsb-first -A spi=mosi-data 2>&1) ||
    fail "sigrok-cli cannot read the dump: $decoded"
[ "$decoded" = "spi-1: 85" ] || fail "sigrok's SPI decoder gives '$decoded', not the byte 85"

# GTKWave: its converter takes the dump in, and gives back every wire.
"$vcd2fst" "$dump" "$work/run.fst" >"$work/vcd2fst.log" 2>&1 ||
    fail "vcd2fst cannot read the dump: $(cat "$work/vcd2fst.log")"
wires=$("$fst2vcd" "$work/run.fst" | grep -c '^\$var wire 1 ') ||
    fail "fst2vcd gives no wires back"
[ "$wires" -eq 48 ] || fail "GTKWave reads $wires single-bit wires, not 48"

echo "PASS"
