#!/usr/bin/env bash
# The program's own libraries (libploketa-window.so, libploketa-bus.so): what
# each run loads, seen by the dynamic loader (a command that does not go
# through a panel loads neither D-Bus nor any window library), and starts,
# seen by strace (a command on its own port, which waits on no display or
# bus, starts no thread); and a library that cannot be found, loaded or used:
# one line naming it, status 1, and nothing done. No display and no bus
# daemon are needed; without strace, the threads are not counted and the
# test ends as skipped.
#
#   program_libraries_e2e_test.sh PLOKETA
set -euo pipefail

program=$1
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
make_work
count_failures

build=$(dirname "$program")
window_library=$build/libploketa-window.so
bus_library=$build/libploketa-bus.so
for library in "$window_library" "$bus_library"; do
    [ -f "$library" ] || fail "$library is not there"
done

# No display, no bus daemon: a bus address where nobody answers makes a
# command ask (and find no panel); without one it asks nobody.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work
no_bus=unix:path=$work/nobody-listens

run() { # NAME BUS-ADDRESS|- PROGRAM ARGS...: status in $rc
    local name=$1 bus=$2 binary=$3
    shift 3
    rc=0
    if [ "$bus" = - ]; then
        timeout -s KILL "$timeout_s" "$binary" "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
    else
        DBUS_SESSION_BUS_ADDRESS=$bus timeout -s KILL "$timeout_s" "$binary" "$@" \
            >"$work/$name.out" 2>"$work/$name.err" || rc=$?
    fi
}

# --- What each run loads ----------------------------------------------------------
# Each row: name, the bus address (- for none), the libraries it must load
# (- for none) and those it must not, as words of their file names, then the
# command. The last rows load what the others must not, so that the check
# can see them.
while read -r name bus loads shuns args; do
    : >"$work/$name.loaded"
    # shellcheck disable=SC2086 # the arguments are words
    LD_DEBUG=files LD_DEBUG_OUTPUT=$work/$name.ld run "$name" "$bus" "$program" $args
    cat "$work/$name".ld.* >"$work/$name.loaded" 2>/dev/null || true
    [ "$rc" -eq 0 ] || fail "$name: status $rc, expected 0"
    grep -q 'file=' "$work/$name.loaded" || fail "$name: the loader said nothing (LD_DEBUG)"
    for word in ${loads//,/ }; do
        [ "$word" = - ] || grep -q "file=[^ ]*$word" "$work/$name.loaded" ||
            fail "$name: $word not loaded"
    done
    for word in ${shuns//,/ }; do
        [ "$word" = - ] || ! grep -q "file=[^ ]*$word" "$work/$name.loaded" ||
            fail "$name: loads $word: $(grep -o "file=[^ ]*${word}[^ ]*" "$work/$name.loaded" | head -1)"
    done
done <<EOF
read-no-panel $no_bus - Qt6DBus,libdbus-1,ploketa-bus,ploketa-window,Qt6Gui read --no-panel --board=virtual
write-no-panel $no_bus - Qt6DBus,libdbus-1,ploketa-bus,ploketa-window,Qt6Gui write 10000001 --no-panel --board=virtual
read-no-bus - - Qt6DBus,libdbus-1,ploketa-bus,ploketa-window,Qt6Gui read --board=virtual
help $no_bus - Qt6DBus,libdbus-1,ploketa-bus,ploketa-window,Qt6Gui --help
read-asks-bus $no_bus ploketa-bus,Qt6DBus,libdbus-1 ploketa-window,Qt6Gui read --board=virtual
EOF

# The command that asked the bus found no panel and read its own port.
[ "$(cat "$work/read-asks-bus.out" 2>/dev/null)" = 00000000 ] ||
    fail "read-asks-bus: printed '$(cat "$work/read-asks-bus.out")', expected 00000000"

# --- Not from the current directory -------------------------------------------------
# Files named as libraries the program needs, in the directory it is run from,
# are not loaded: its run path names the build directory alone (an empty
# entry would be searched as the current directory).
decoys=$work/decoys
mkdir -p "$decoys"
for decoy in libQt6Core.so.6 libstdc++.so.6 libploketa-window.so libploketa-bus.so; do
    echo 'not a library' >"$decoys/$decoy"
done
absolute_program=$(realpath "$program")
pushd "$decoys" >/dev/null
run decoys - "$absolute_program" read --no-panel --board=virtual --switches=10000001
popd >/dev/null
[ "$rc" -eq 0 ] || fail "run in a directory holding files named as its libraries: status $rc: $(cat "$work/decoys.err")"
[ "$(cat "$work/decoys.out")" = 10000001 ] ||
    fail "run in a directory holding files named as its libraries: printed '$(cat "$work/decoys.out")'"

# --- What a command starts -------------------------------------------------------
# Each row: name, the bus address (- for none), whether threads are started
# (yes, no), then the command. The last row starts the bus's and the
# start-up watcher's, so that the count can see them.
traced=yes
if command -v strace >/dev/null 2>&1; then
    while read -r name bus threads args; do
        # shellcheck disable=SC2086 # the arguments are words
        run "$name-threads" "$bus" strace -f -qq -e trace=clone,clone3 -o "$work/$name.strace" \
            "$program" $args
        [ "$rc" -eq 0 ] || fail "$name: status $rc, expected 0"
        started=$(grep -c -E 'clone3?\(' "$work/$name.strace" || true)
        case $threads in
        no) [ "$started" -eq 0 ] || fail "$name: $started threads started: $(cat "$work/$name.strace")" ;;
        yes) [ "$started" -gt 0 ] || fail "$name: no thread started (strace sees none?)" ;;
        esac
    done <<EOF
read-no-panel $no_bus no read --no-panel --board=virtual
write-no-bus - no write 10000001 --board=virtual
read-asks-bus $no_bus yes read --board=virtual
EOF
else
    echo "SKIP (in part): strace is missing, so the threads are not counted (scripts/deps.sh test installs it)"
    traced=no
fi

# --- A library that cannot be used ------------------------------------------------
# The program as installed: PREFIX/bin/ploketa finds its libraries in
# PREFIX/lib/ploketa before anywhere else. Each row: name, the file put there
# for the window library and for the bus library (good: the built one;
# empty: an empty file; other: the other library, without this one's entry),
# the bus address (- for none), the status wanted, the phrases its one line
# must hold (+ for a space; - for a run that must succeed), then the command.
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/lib/ploketa"
cp "$program" "$prefix/bin/ploketa"
put() { # FILE-KIND DESTINATION OTHER-LIBRARY OWN-LIBRARY
    case $1 in
    good) cp "$4" "$2" ;;
    empty) : >"$2" ;;
    other) cp "$3" "$2" ;;
    esac
}
while read -r name window bus_file bus wanted words args; do
    put "$window" "$prefix/lib/ploketa/libploketa-window.so" "$bus_library" "$window_library"
    put "$bus_file" "$prefix/lib/ploketa/libploketa-bus.so" "$window_library" "$bus_library"
    # shellcheck disable=SC2086 # the arguments are words
    run "$name" "$bus" "$prefix/bin/ploketa" $args
    [ "$rc" -eq "$wanted" ] || fail "$name: status $rc, expected $wanted"
    if [ "$words" = - ]; then
        continue
    fi
    [ "$(wc -l <"$work/$name.err")" -eq 1 ] ||
        fail "$name: not one line on standard error: $(cat "$work/$name.err")"
    for word in ${words//,/ }; do
        grep -q -- "^ploketa: .*${word//+/ }" "$work/$name.err" ||
            fail "$name: '${word//+/ }' not said: $(cat "$work/$name.err")"
    done
    grep -q '(reinstall ploketa)$' "$work/$name.err" ||
        fail "$name: the remedy is not said: $(cat "$work/$name.err")"
    [ ! -s "$work/$name.out" ] || fail "$name: printed $(cat "$work/$name.out")"
done <<EOF
bus-empty good empty $no_bus 1 cannot+load+the+bus+library,libploketa-bus.so read --board=virtual
bus-no-entry good other $no_bus 1 the+bus+library,libploketa-bus.so,has+no+entry+ploketa_connect_to_running_panel write 10000001 --board=virtual
bus-empty-no-panel good empty $no_bus 0 - read --no-panel --board=virtual
bus-empty-no-bus good empty - 0 - read --board=virtual
window-empty empty good - 1 cannot+load+the+window+library,libploketa-window.so --board=virtual
window-no-entry other good - 1 the+window+library,libploketa-window.so,has+no+entry+ploketa_run_windows view $work/none.txt
EOF

if [ "$status" -eq 0 ] && [ "$traced" = no ]; then
    exit 77
fi
exit "$status"
