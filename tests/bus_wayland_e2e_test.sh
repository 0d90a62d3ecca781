#!/usr/bin/env bash
# The panel on a Wayland compositor that never activates its window
# (weston's headless backend, started here) on a private session bus: it is
# not ready until a call acts; the first `ploketa write` makes the start
# state and latches its pattern, exactly as the first activation would, and
# nothing goes anywhere but the selected port.
#
#   bus_wayland_e2e_test.sh PLOKETA
set -euo pipefail

program=$1
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
need_tools dbus-run-session busctl weston
make_work

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=ploketa-wayland --idle-time=0 \
    >"$work/weston.log" 2>&1 &
pids+=("$!")
wait_until "weston offers its display" test -S "$XDG_RUNTIME_DIR/ploketa-wayland"
export WAYLAND_DISPLAY=ploketa-wayland QT_QPA_PLATFORM=wayland
unset DISPLAY

dbus-run-session -- bash -s "$program" "$work" "$lib" <<'SESSION' || exit $?
set -euo pipefail
program=$1 work=$2
source "$3"
trap stop_started EXIT

prop() { busctl --user get-property org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel "$1"; }
writes() { awk '$2 == "W" { n++ } END { print n + 0 }' "$1"; }

trace=$work/wayland.txt
"$program" --board=virtual --switches=10100001 --trace="$trace" \
    >"$work/panel.out" 2>"$work/panel.err" &
panel_pid=$!
pids+=("$panel_pid")
if ! poll_until eval 'prop Ready >/dev/null 2>&1'; then
    if grep -q 'platform plugin "wayland"' "$work/panel.err"; then
        echo "SKIP: Qt's Wayland platform is missing (qt6-wayland; scripts/deps.sh installs it)"
        exit 77
    fi
    fail "the panel did not come up on weston"
fi
# What the window shows and the bus tells before any call: not ready, no port.
[ "$(prop Ready)" = "b false" ] || fail "ready without an activation (did weston activate it?)"
[ "$(prop Port)" = 's ""' ] || fail "a port is reported before any is selected: $(prop Port)"
[ "$(writes "$trace")" -eq 0 ] || fail "port writes before any call"

timeout -s KILL "$timeout_s" "$program" write 10000001 >"$work/write.out" 2>"$work/write.err" ||
    fail "write before the activation failed"
[ "$(prop Ready)" = "b true" ] || fail "not ready after the write"
[ "$(prop Port)" = 's "LPT1"' ] || fail "the port after the write is $(prop Port)"
[ "$(prop Diodes)" = 's "10000001"' ] || fail "the diodes after the write are $(prop Diodes)"
read_out=$(timeout -s KILL "$timeout_s" "$program" read 2>"$work/read.err") || fail "read failed"
[ "$read_out" = 10100001 ] || fail "read printed $read_out"
kill -TERM "$panel_pid"
rc=0
wait "$panel_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "the panel ended with status $rc"
# The whole run in the trace (the panel has ended): the start state's 0x00
# to LPT1, the write's transfer, the read's; nothing at another address.
data=$(awk '$2 == "W" { printf "%s ", $4 }' "$trace")
[[ $data == "0x00 $(output_bytes 10000001) "* ]] ||
    fail "the writes are not the start state then the pattern: $data"
[ "$(awk '$2 == "W" { print $3; exit }' "$trace")" = 0x378 ] || fail "the first write is not to LPT1"
outside=$(awk '$3 !~ /^0x37[89a]$/' "$trace")
[ -z "$outside" ] || fail "accesses outside LPT1: $outside"
[ "$(writes "$trace")" -eq $((1 + 26 + 20)) ] || fail "$(writes "$trace") writes, expected 47"
echo "not ready, headless Wayland: PASS"
SESSION
echo PASS
