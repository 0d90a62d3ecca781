#!/bin/bash
# Runs in the guest, as root, on the host's root file system shared
# read-only: plays each row of the table in `rows` on the kernel's parallel
# port at 0x378 and leaves what it saw in SHARE/results/ROW/ for the host,
# which compares it with QEMU's own record of the port.
#
#   scenarios.sh SHARE
#
# SHARE holds the program (ploketa) and the table (rows). Before and after
# each row's panels, two bytes go to the data register through /dev/port:
# 0xFE and a tag (0xA0 + row begins, 0xB0 + row ends, 0xC0 + row: a second
# panel starts, 0xD0 + row: the second panel has ended). The program never
# writes 0xFE, so the host can cut QEMU's record into the rows' parts.
# `ploketa ports` runs inside a row's part before each panel, so that any
# port access of its own would show there.
set -uo pipefail

share=${1:?usage: scenarios.sh SHARE}
kernel=/tmp/kernel # the modules and a busybox, copied there by init
run=/tmp/run
timeout_s=240 # for anything to appear or end; generous for software emulation
mkdir -p "$run" "$share/results"

log() { echo "guest: [${SECONDS}s] $*"; }

# --- The port, its modules and its markers -------------------------------------
mark() { # TAG (0..255)
    local byte
    for byte in 254 "$1"; do
        # shellcheck disable=SC2059 # the format is the byte itself
        printf "\\x$(printf %02x "$byte")" |
            dd of=/dev/port bs=1 seek=$((0x378)) count=1 conv=notrunc status=none
    done
}

module_loaded() { [ -d "/sys/module/$1" ]; }
load() {
    module_loaded "$1" && return 0
    local dep
    for dep in $(sed -n "s/^$1: *//p" "$kernel/deps"); do
        load "$dep" || return 1
    done
    "$kernel/busybox" insmod "$kernel/$1.ko"
}
unload_all() {
    local m
    for m in lp ppdev parport_pc parport; do
        if module_loaded "$m"; then
            "$kernel/busybox" rmmod "$m" || log "cannot unload $m"
        fi
    done
}
# Exactly the given modules of the port (and parport under them), as udev
# would set up their device files: the group lp may use /dev/parport*.
port_modules() { # MODULE... or -
    unload_all
    local m
    for m in "$@"; do
        [ "$m" = - ] && continue
        load "$m" || return 1
    done
    local dev
    for dev in /dev/parport[0-9]*; do
        [ -e "$dev" ] || continue
        chgrp lp "$dev" && chmod 660 "$dev"
    done
}

# --- Users ----------------------------------------------------------------------
lp_gid=$(getent group lp | cut -d: -f3)
lp_gid=${lp_gid:-7}
user_of() { # NAME: "UID GID GROUPS" for setpriv
    case $1 in
    root) echo "0 0 0" ;;
    lpuser) echo "4242 4242 $lp_gid" ;;
    nobody) echo "65534 65534 -" ;;
    *) return 1 ;;
    esac
}

# --- The program --------------------------------------------------------------------
# The plain copy and one with the capability for direct port I/O, in the
# guest's own /tmp (a tmpfs keeps file capabilities).
cp "$share/ploketa" "$run/ploketa"
cp "$share/ploketa" "$run/ploketa-rawio"
chmod 755 "$run/ploketa" "$run/ploketa-rawio"
setcap cap_sys_rawio+ep "$run/ploketa-rawio" || log "setcap failed"

binary_of() { # plain|rawio
    case $1 in
    plain) echo "$run/ploketa" ;;
    rawio) echo "$run/ploketa-rawio" ;;
    *) return 1 ;;
    esac
}

Xvfb :1 -ac -nolisten tcp -screen 0 1600x1000x24 >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:1
for _ in $(seq 600); do
    [ -S /tmp/.X11-unix/X1 ] && break
    sleep 0.1
done
[ -S /tmp/.X11-unix/X1 ] || log "Xvfb did not start: $(cat "$run/xvfb.log")"

# Places in the panel (client coordinates), as its layout sets them.
panel_diode() { echo "$((480 - 64 * ($1 - 1) + 24)) 128"; }
panel_upisi="580 124"
panel_ocitaj="576 260"
click() { # WINDOW X Y
    xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}

# Polls a condition until it holds; false once the time is up.
within() {
    local deadline=$((SECONDS + timeout_s))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# The program's own trace: "MICROSECONDS W|R PORT BYTE" a line.
trace_has() { grep -q -E "$2" "$1" 2>/dev/null; }
output_done() { # TRACE: the latch pulse is over
    trace_has "$1" ' W 0x378 0x01$' && tail -n1 "$1" | grep -q ' W 0x378 0x00$'
}
input_done() { # TRACE: eight reads, then the ninth clock pulse
    [ "$(grep -c ' R 0x379 ' "$1" 2>/dev/null)" -ge 8 ] &&
        awk '$2 == "R" { last = NR } END { exit !(NR - last == 2 && $4 == "0x04") }' "$1"
}

# The words that run a program as USER: sets `as`.
as_user() { # USER
    local uid gid groups
    read -r uid gid groups <<<"$(user_of "$1")"
    as=()
    if [ "$uid" -ne 0 ]; then
        as=(setpriv --reuid="$uid" --regid="$gid")
        if [ "$groups" = - ]; then as+=(--clear-groups); else as+=(--groups="$groups"); fi
    fi
}

# `ploketa ports` as USER with BINARY, without a display or a session bus:
# its report as JSON and as text, and its status, in DIR.
ports_report() { # DIR USER BINARY
    local dir=$1 binary=$3 as
    mkdir -p "$dir"
    as_user "$2"
    env -i PATH=/usr/bin:/bin HOME=/tmp ASAN_OPTIONS=detect_leaks=0 "${as[@]}" \
        "$binary" ports --format=json </dev/null >"$dir/ports.json" 2>"$dir/ports.err"
    echo $? >"$dir/ports.status"
    env -i PATH=/usr/bin:/bin HOME=/tmp ASAN_OPTIONS=detect_leaks=0 "${as[@]}" \
        "$binary" ports </dev/null >"$dir/ports.txt" 2>&1
}

# Starts a panel: panel_start DIR USER BINARY; sets panel_pid.
panel_start() {
    local dir=$1 user=$2 binary=$3 uid gid groups
    read -r uid gid groups <<<"$(user_of "$user")"
    mkdir -p "$dir/home" "$dir/runtime"
    chmod 700 "$dir/runtime"
    chown -R "$uid:$gid" "$dir"
    local as
    as_user "$user"
    env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
        ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 NO_AT_BRIDGE=1 \
        "${as[@]}" "$binary" --board=auto --trace="$dir/trace.txt" \
        </dev/null >"$dir/stdout" 2>"$dir/stderr" &
    panel_pid=$!
    echo "$panel_pid" >"$dir/pid"
}

# Waits for the panel's window and its first activation; prints the window.
panel_window() { # DIR PID
    local window
    window=$(timeout "$timeout_s" xdotool search --sync --onlyvisible --pid "$2" --name '^Ploketa$' |
        head -n1)
    [ -n "$window" ] || { echo "no window" >>"$1/problems"; return 1; }
    within trace_has "$1/trace.txt" ' W 0x378 0x00$' ||
        { echo "no activation write" >>"$1/problems"; return 1; }
    echo "$window"
}

# D1 and D8 on, Upisi; then Ocitaj; each waited for to its end.
panel_transfers() { # DIR WINDOW
    local dir=$1 window=$2
    # shellcheck disable=SC2046 # the coordinates are two words
    click "$window" $(panel_diode 1)
    # shellcheck disable=SC2046
    click "$window" $(panel_diode 8)
    # shellcheck disable=SC2086
    click "$window" $panel_upisi
    within output_done "$dir/trace.txt" || { echo "the output transfer did not end" >>"$dir/problems"; return 1; }
    # shellcheck disable=SC2086
    click "$window" $panel_ocitaj
    within input_done "$dir/trace.txt" || { echo "the reading did not end" >>"$dir/problems"; return 1; }
}

# What the kernel shows of the running program.
panel_facts() { # DIR PID
    grep -E '^(Cap|NoNewPrivs)' "/proc/$2/status" >"$1/status" 2>/dev/null
    ls -l "/proc/$2/fd" 2>/dev/null | sed -n 's/.* -> //p' | sort -u >"$1/files"
}

panel_stop() { # DIR PID
    kill -TERM "$2" 2>/dev/null
    local _
    for _ in $(seq 100); do
        kill -0 "$2" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$2" 2>/dev/null; then
        echo "did not end within 20 s of SIGTERM" >>"$1/problems"
        kill -KILL "$2" 2>/dev/null
    fi
    wait "$2"
    echo $? >"$1/exit"
}

# --- The rows -------------------------------------------------------------------------
# The table is read whole first, so that no program inherits it.
table=()
while IFS= read -r line; do
    case $line in '' | '#'*) ;; *) table+=("$line") ;; esac
done <"$share/rows"
row=0
for line in "${table[@]}"; do
    read -r name modules user binary second _ <<<"$line"
    row=$((row + 1))
    if [ "$row" -gt 15 ]; then
        log "more than 15 rows: the markers cannot tell them apart"
        break
    fi
    dir=$run/$name
    mkdir -p "$dir"
    log "row $row: $name"
    # shellcheck disable=SC2086 # a list of module names
    port_modules ${modules//,/ } || echo "cannot load the modules $modules" >>"$dir/problems"
    cat /proc/ioports >"$dir/ioports"
    mark $((0xA0 + row))

    # Inside the row's part of QEMU's record: the report must reach no port.
    ports_report "$dir/first" "$user" "$(binary_of "$binary")"
    panel_start "$dir/first" "$user" "$(binary_of "$binary")"
    first=$panel_pid
    if window=$(panel_window "$dir/first" "$first") && panel_transfers "$dir/first" "$window"; then
        panel_facts "$dir/first" "$first"
        if [ "$second" != - ]; then
            # A second panel while the first holds the port.
            mark $((0xC0 + row))
            ports_report "$dir/second" "${second%%:*}" "$(binary_of "${second#*:}")"
            panel_start "$dir/second" "${second%%:*}" "$(binary_of "${second#*:}")"
            pid2=$panel_pid
            if window=$(panel_window "$dir/second" "$pid2"); then
                # shellcheck disable=SC2046
                click "$window" $(panel_diode 1)
                # shellcheck disable=SC2086
                click "$window" $panel_upisi
                within output_done "$dir/second/trace.txt" ||
                    echo "the output transfer did not end" >>"$dir/second/problems"
                panel_facts "$dir/second" "$pid2"
            fi
            panel_stop "$dir/second" "$pid2"
            mark $((0xD0 + row))
        fi
    fi
    panel_stop "$dir/first" "$first"
    mark $((0xB0 + row))
    cp -r "$dir" "$share/results/"
done

unload_all
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
log "all rows played"
