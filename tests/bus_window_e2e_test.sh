#!/usr/bin/env bash
# The panel's bus and its window as one: a panel in a virtual X server on a
# private session bus, its live introspection compared with the installed
# description; PropertiesChanged seen by a bus monitor after clicks in the
# window; the focus after SelectPort (the Tab chain and the arrow keys
# hold); a transfer that a press comes into answered Interleaved; a huge
# argument quoted short and its memory given back; `watch` through the
# panel into a full disk.
#
#   bus_window_e2e_test.sh PLOKETA INTERFACE_XML
set -euo pipefail

program=$1
xml=$2
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
need_tools dbus-run-session busctl gdbus Xvfb xdotool python3
make_work

dbus-run-session -- bash -s "$program" "$work" "$lib" "$xml" <<'SESSION' || exit 1
set -euo pipefail
program=$1 work=$2 xml=$4
source "$3"
trap stop_started EXIT
count_failures
start_xvfb

call() { busctl --user --timeout=60 call org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel "$@"; }
prop() { busctl --user get-property org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel "$1"; }

# A freed huge argument goes back to the system at once, also under
# AddressSanitizer (no quarantine), so the panel's memory can be measured.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
fi
"$program" --board=virtual --switches=10100001 --trace="$work/panel.txt" \
    >"$work/panel.out" 2>"$work/panel.err" &
panel_pid=$!
pids+=("$panel_pid")
panel=$(find_window '^Ploketa$') || fail "no window"
wait_until "the activation's 0x00" grep -q ' W 0x378 0x00$' "$work/panel.txt"
wait_until "the panel answers on the bus" eval 'prop Ready >/dev/null 2>&1'
xdotool windowfocus --sync "$panel"

# --- The introspection is the installed description ---------------------------
busctl --user introspect --xml-interface org.ploketa.Panel /org/ploketa/Panel >"$work/live.xml" ||
    fail "busctl introspect failed"
python3 - "$work/live.xml" "$xml" <<'PY' || fail "the live introspection differs from $xml"
import sys
import xml.etree.ElementTree as ET
live = ET.parse(sys.argv[1]).getroot()
served = [i for i in live.findall("interface") if i.get("name") == "org.ploketa.Panel"]
assert len(served) == 1, "the interface is not served once"
def canonical(element):
    return ET.canonicalize(ET.tostring(element, encoding="unicode"), strip_text=True)
wanted = canonical(ET.parse(sys.argv[2]).getroot())
if canonical(served[0]) != wanted:
    print("served:", canonical(served[0]), "\nwanted:", wanted, file=sys.stderr)
    sys.exit(1)
PY
gdbus introspect --session --dest org.ploketa.Panel --object-path /org/ploketa/Panel \
    >"$work/gdbus.txt" || fail "gdbus introspect failed"
grep -q 'WriteDiodes(in  s port,' "$work/gdbus.txt" || fail "no named arguments: $(cat "$work/gdbus.txt")"
grep -q 'org.freedesktop.DBus.DocString' "$work/gdbus.txt" || fail "no DocStrings"
echo "introspection: as described"

# --- PropertiesChanged after clicks in the window ------------------------------
gdbus monitor --session --dest org.ploketa.Panel >"$work/monitor.txt" 2>&1 &
pids+=("$!")
wait_until "the monitor watches" grep -q 'Monitoring' "$work/monitor.txt"
changes() { grep -c "PropertiesChanged.*'$1': <'$2'>" "$work/monitor.txt" || true; }
# A place in the panel: diode:N, or a control as e2e_lib names it.
place() { case $1 in diode:*) panel_diode "${1#diode:}" ;; *) eval "echo \$panel_$1" ;; esac; }
# Each row: where to click, the property, the value it is announced with
# (nothing is plugged into LPT2: its switches read 1).
while read -r place property value; do
    before=$(changes "$property" "$value")
    click "$panel" "$(place "$place")"
    poll_until eval "[ \$(changes $property $value) -gt $before ]" ||
        fail "click at $place: no PropertiesChanged of $property to '$value'"
    [ "$(prop "$property")" = "s \"$value\"" ] || fail "click at $place: $property is $(prop "$property")"
done <<'ROWS'
diode:3 Diodes 00000100
diode:8 Diodes 10000100
lpt2 Port LPT2
ocitaj Switches 11111111
lpt1 Port LPT1
ocitaj Switches 10100001
diode:3 Diodes 10000000
diode:8 Diodes 00000000
ROWS
echo "PropertiesChanged after clicks: seen"

# --- The focus follows SelectPort ----------------------------------------------
# Each row: the port chosen over the bus while LPT1's radio button has the
# focus, the keys then, and what they must do: select a port (the arrow
# keys move from the selected one) or press a button (Shift+Tab from the
# selected port is Upisi, Tab is Ocitaj).
signals() { grep -c "org.ploketa.Panel.$1 " "$work/monitor.txt" || true; }
while read -r port keys effect; do
    click "$panel" "$panel_lpt1"
    poll_until eval '[ "$(prop Port)" = "s \"LPT1\"" ]' || fail "LPT1 not selected by its click"
    call SelectPort s "$port" >/dev/null || fail "SelectPort $port failed"
    written=$(signals Written) read=$(signals ReadDone)
    # shellcheck disable=SC2086 # the keys are words
    xdotool key --delay 50 $keys
    case $effect in
    LPT*) poll_until eval "[ \"\$(prop Port)\" = 's \"$effect\"' ]" ||
        fail "after SelectPort $port, $keys selects $(prop Port), not $effect" ;;
    Upisi) poll_until eval "[ \$(signals Written) -gt $written ]" ||
        fail "after SelectPort $port, $keys did not press Upisi" ;;
    Ocitaj) poll_until eval "[ \$(signals ReadDone) -gt $read ]" ||
        fail "after SelectPort $port, $keys did not press Ocitaj" ;;
    esac
    [ "$(signals Written)$(signals ReadDone)" = "$written$read" ] || [ "${effect:0:3}" != LPT ] ||
        fail "after SelectPort $port, $keys pressed a button"
    echo "SelectPort $port, then $keys: $effect"
done <<'ROWS'
LPT2 Up LPT1
LPT3 Down LPT1
LPT2 Down LPT3
LPT2 shift+Tab+space Upisi
LPT3 Tab+space Ocitaj
ROWS
call SelectPort s LPT1 >/dev/null

# --- A press that comes into a bus transfer ------------------------------------
# The press runs inside the bus call's transfer, which is then answered
# Interleaved, never as a clean result. The click comes a moment after the
# call, at a few offsets, until one lands inside.
interleaved=0
for delay in 0.03 0.06 0.1 0.03 0.06 0.1 0.15 0.03 0.06 0.1; do
    written=$(signals Written)
    rc=0
    (gdbus call --session --dest org.ploketa.Panel --object-path /org/ploketa/Panel \
        --method org.ploketa.Panel.Write >"$work/iw.out" 2>"$work/iw.err" ||
        echo $? >"$work/iw.status") &
    caller=$!
    sleep "$delay" # the moment of the press, not a wait for a result
    click "$panel" "$panel_upisi"
    wait "$caller" || rc=$?
    poll_until eval "[ \$(signals Written) -ge $((written + 2)) ]" ||
        fail "the call and the press did not both write"
    if [ -s "$work/iw.status" ]; then
        rm -f "$work/iw.status"
        grep -q 'org.ploketa.Panel.Error.Interleaved' "$work/iw.err" ||
            fail "the call failed otherwise: $(cat "$work/iw.err")"
        interleaved=$((interleaved + 1))
        break
    fi
done
[ "$interleaved" -ge 1 ] || fail "no press came into a bus transfer in ten tries"
echo "a press into a bus transfer: answered Interleaved"

# --- A 20 MB argument -------------------------------------------------------------
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$panel_pid/status"; }
before=$(rss)
/usr/bin/python3 - >"$work/huge.out" 2>"$work/huge.err" <<'PY' || fail "the huge call: $(cat "$work/huge.err")"
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
huge = "x" * (20 * 1024 * 1024)
try:
    bus.call_sync("org.ploketa.Panel", "/org/ploketa/Panel", "org.ploketa.Panel", "SelectPort",
                  GLib.Variant("(s)", (huge,)), None, Gio.DBusCallFlags.NONE, 60000, None)
    raise SystemExit("SelectPort took a 20 MB port name")
except GLib.Error as e:
    print(len(e.message))
    print(Gio.DBusError.get_remote_error(e))
PY
[ "$(sed -n 1p "$work/huge.out")" -lt 300 ] || fail "the error quotes $(sed -n 1p "$work/huge.out") characters"
[ "$(sed -n 2p "$work/huge.out")" = org.ploketa.Panel.Error.InvalidArgs ] ||
    fail "the error is $(sed -n 2p "$work/huge.out")"
poll_until eval "[ \$(rss) -lt $((before + 15 * 1024)) ]" ||
    fail "the panel's memory stays up: ${before} kB before, $(rss) kB after"
echo "a 20 MB argument: error of $(sed -n 1p "$work/huge.out") characters, memory ${before} -> $(rss) kB"

# --- watch through the panel into a full disk ----------------------------------
rc=0
timeout -s KILL "$timeout_s" "$program" watch --interval=10 --quiet >/dev/full 2>"$work/full.err" || rc=$?
[ "$rc" -eq 1 ] || fail "watch >/dev/full through the panel: status $rc"
[ "$(grep -c '^ploketa: ' "$work/full.err")" -eq 1 ] || fail "watch >/dev/full: $(cat "$work/full.err")"
echo "watch through the panel into a full disk: status 1, one line"

kill -TERM "$panel_pid"
rc=0
wait "$panel_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "the panel ended with status $rc"
exit "$status"
SESSION
echo PASS
