#!/usr/bin/env bash
# The program on a real Linux kernel: Debian's kernel boots in QEMU with an
# emulated ISA parallel port at 0x378, the kernel's own parport_pc, ppdev and
# lp drivers, and this machine's root file system shared read-only, so that
# the guest runs the program as built, under Xvfb, driven with xdotool. QEMU
# records every access to the port from outside the guest (its trace events
# of the parallel port); the bytes written and the reads made are compared,
# row by row of the table `rows`, with what the transfers must produce; and
# what `ploketa ports` said before each panel with what the panel then did
# (ports_check.py).
#
#   kernel_test.sh PLOKETA KERNEL_CACHE
#
# KERNEL_CACHE is where fetch_kernel.sh left the kernel. Exits 0 when every
# row holds, 1 when one does not, 77 (skipped) where this machine cannot run
# the test at all. PLOKETA_KERNEL_KEEP=DIR keeps the guest's console, QEMU's
# record and the rows' files there; PLOKETA_QEMU_ACCEL=kvm|tcg chooses the
# accelerator.
set -euo pipefail

program=$(realpath "${1:?usage: kernel_test.sh PLOKETA KERNEL_CACHE}")
cache=${2:?usage: kernel_test.sh PLOKETA KERNEL_CACHE}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip_status=77
boot_limit_s=60   # for the guest to come up with KVM before falling back
guest_limit_s=900 # for the whole guest run; software emulation takes ~2 min

skip() {
    echo "SKIP: $*"
    exit "$skip_status"
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- What the machine must have -------------------------------------------------
[ "$(uname -m)" = x86_64 ] || skip "the guest is an x86-64 Debian kernel; this machine is $(uname -m)"
need() { # COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 ||
        skip "$1 is missing: install the package $2 (scripts/deps.sh does, with 'test')"
}
need qemu-system-x86_64 qemu-system-x86
need cpio cpio
need Xvfb xvfb
need xdotool xdotool
need setcap libcap2-bin
need setpriv util-linux
need python3 python3
busybox=
for b in /bin/busybox /usr/bin/busybox; do
    # The initramfs has no libraries: only the static build will do.
    if [ -x "$b" ] && ! ldd "$b" >/dev/null 2>&1; then
        busybox=$b
        break
    fi
done
[ -n "$busybox" ] || skip "no static busybox: install the package busybox-static"

[ -s "$cache/current" ] || fail "no kernel in $cache: fetch_kernel.sh $cache fetches it"
kernel=$cache/$(cat "$cache/current")
[ -f "$kernel/complete" ] || fail "$kernel is incomplete: remove it and fetch again"

# --- Work space -----------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/ploketa-kernel.XXXXXX")
qemu_pid=
# QEMU runs under timeout(1), which outlives this script should it be killed
# outright, and which passes a SIGTERM on to QEMU.
stop_qemu() {
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
        kill -TERM "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    qemu_pid=
}
cleanup() {
    stop_qemu
    if [ -n "${PLOKETA_KERNEL_KEEP:-}" ]; then
        mkdir -p "$PLOKETA_KERNEL_KEEP"
        cp -r "$work/console.log" "$work/port.log" "$work/share/results" "$PLOKETA_KERNEL_KEEP/" \
            2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The share: the program, the guest's script and the table; the guest
# leaves its findings in results/.
share=$work/share
mkdir -p "$share"
cp "$program" "$share/ploketa"
cp "$here/scenarios.sh" "$here/rows" "$share/"

# The initramfs: busybox, the first process and the kernel's modules (those
# of the shared file systems load there; the port's, later, in the scenarios).
initramfs=$work/initramfs
mkdir -p "$initramfs/bin" "$initramfs/modules" "$initramfs/proc" "$initramfs/sys" \
    "$initramfs/dev"
cp "$busybox" "$initramfs/bin/busybox"
cp "$here/init" "$initramfs/init"
chmod 755 "$initramfs/init"
cp "$kernel"/modules/* "$initramfs/modules/"
# The build tree, where the copied program finds its libraries by their
# absolute path: the guest keeps it in sight where it lies under /tmp.
printf 'scenarios=/tmp/share/scenarios.sh\nscenario_args=/tmp/share\nbuild_dir=%q\n' \
    "$(dirname "$program")" >"$initramfs/settings"
(cd "$initramfs" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

# --- The guest ---------------------------------------------------------------------
kvm_usable() {
    [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -q -E -w 'vmx|svm' /proc/cpuinfo
}
accel=${PLOKETA_QEMU_ACCEL:-}
if [ -z "$accel" ]; then
    if kvm_usable; then accel=kvm; else accel=tcg; fi
fi

boot() { # ACCEL: starts QEMU in the background
    local cpu=()
    if [ "$1" = kvm ]; then
        cpu=(-machine "pc,accel=kvm" -cpu host)
    else
        cpu=(-machine "pc,accel=tcg")
    fi
    rm -f "$work/console.log" "$work/port.log"
    rm -rf "$share/results"
    timeout -k 10 $((guest_limit_s + 60)) \
        qemu-system-x86_64 -nodefaults -no-reboot -display none "${cpu[@]}" -smp 2 -m 1536 \
        -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" \
        -append "console=ttyS0 panic=-1 quiet" \
        -chardev "file,id=console,path=$work/console.log" -serial chardev:console \
        -chardev null,id=lpt -device isa-parallel,chardev=lpt,iobase=0x378,irq=7 \
        -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap" \
        -trace 'enable=parallel_ioport_*' -D "$work/port.log" \
        >"$work/qemu.out" 2>&1 &
    qemu_pid=$!
}

# Waits for QEMU to end by itself; false when the time is up first.
ends_within() { # SECONDS
    local deadline=$((SECONDS + $1))
    while kill -0 "$qemu_pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
    wait "$qemu_pid" || true
    qemu_pid=
}
up() { grep -q '^guest: .* is up' "$work/console.log" 2>/dev/null; }

started=$SECONDS
boot "$accel"
if [ "$accel" = kvm ]; then
    deadline=$((SECONDS + boot_limit_s))
    while ! up && kill -0 "$qemu_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.5
    done
    if ! up; then
        echo "KVM did not bring the guest up within ${boot_limit_s}s: software emulation instead"
        stop_qemu
        accel=tcg
        started=$SECONDS
        boot tcg
    fi
fi
echo "QEMU ($accel) booting $(basename "$kernel")"
if ! ends_within "$guest_limit_s"; then
    tail -n 30 "$work/console.log" >&2 || true
    fail "the guest did not finish within ${guest_limit_s}s"
fi
echo "the guest ran for $((SECONDS - started))s:"
grep '^guest: ' "$work/console.log" | sed 's/^/    /' || true
if ! grep -q '^guest: .*all rows played' "$work/console.log"; then
    echo "--- the guest's console:" >&2
    cat "$work/console.log" >&2
    echo "--- QEMU:" >&2
    cat "$work/qemu.out" >&2
    fail "the guest did not play all its rows"
fi

# --- QEMU's record, cut into the rows' parts --------------------------------------------
# Tokens: Wxx for a write of xx to the data register, R for a read of the
# status register. A write of 0xFE and the next one (its tag) mark the rows.
parts=$work/parts
mkdir -p "$parts"
awk -v dir="$parts" '
    function hex(s) { return toupper(substr(s, 3)) }
    /parallel_ioport_write/ && / addr 0x00 val 0x/ {
        v = hex($NF)
        if (tag_next) { tag_next = 0; marker(v); next }
        if (v == "FE") { tag_next = 1; next }
        emit("W" v); next
    }
    /parallel_ioport_read/ && / addr 0x01 val 0x/ { emit("R") }
    function marker(v,   kind, row) {
        kind = substr(v, 1, 1); row = index("0123456789ABCDEF", substr(v, 2, 1)) - 1
        print kind >> (dir "/" row ".markers")
        if (kind == "A") { file = dir "/" row ".first"; printf "" > file }
        else if (kind == "C") { file = dir "/" row ".second"; printf "" > file }
        else if (kind == "D") { file = dir "/" row ".first" }
        else { file = "" }
    }
    function emit(t) { if (file != "") printf "%s ", t >> file }
' "$work/port.log"

# What an output transfer with D1 and D8 on, and a reading, write and read.
output="W02 W06 W02 $(for _ in 1 2 3 4 5 6; do printf 'W00 W04 W00 '; done)W02 W06 W02 W01 W00 "
reading="W00 W10 $(for _ in 1 2 3 4 5 6 7 8; do printf 'W0C W04 R '; done)W0C W04 "
# Before its first activation (0x00) the program may try the port, changing
# nothing but the serial data line.
transfers_re="^((W00|W02|R) )*W00 ${output}${reading}\$"

# Checks that show a fault not mended yet (ROW:CHECK): their findings are
# reported as known, not counted. One that holds while listed here fails, so
# that the list stays true.
declare -A known_faults=()

# From here on a missing file is a finding of its row, not the end of the test.
set +e
results=$share/results
failed=0
known=0
row=0
while read -r name modules user binary second port checks; do
    case $name in '' | '#'*) continue ;; esac
    row=$((row + 1))
    dir=$results/$name
    problems=()
    got=$(cat "$parts/$row.first" 2>/dev/null || true)
    markers=$(tr -d '\n' 2>/dev/null <"$parts/$row.markers" || true)
    want_markers=AB
    [ "$second" = - ] || want_markers=ACDB
    [ "$markers" = "$want_markers" ] ||
        problems+=("the port saw the markers '$markers', not '$want_markers'")
    for f in "$dir"/first/problems "$dir"/second/problems; do
        [ -s "$f" ] && problems+=("${f#"$dir"/}: $(tr '\n' ';' <"$f")")
    done
    [ "$(cat "$dir/first/exit" 2>/dev/null)" = 0 ] ||
        problems+=("the panel ended with status $(cat "$dir/first/exit" 2>/dev/null || echo '?')")

    case $port in
    ppdev | direct)
        [[ "$got" =~ $transfers_re ]] ||
            problems+=("the port did not get the activation, the output transfer and the reading; it got: ${got:-nothing}")
        if [ "$port" = ppdev ]; then
            grep -q '^/dev/parport0$' "$dir/first/files" 2>/dev/null ||
                problems+=("the panel does not hold /dev/parport0 open")
        else
            ! grep -q '^/dev/parport' "$dir/first/files" 2>/dev/null ||
                problems+=("the panel holds a ppdev device open")
            holder=$(grep parport "$dir/ioports" 2>/dev/null)
            [ -z "$holder" ] || problems+=("a kernel driver holds the port: $holder")
        fi
        ;;
    none)
        [ -z "$got" ] || problems+=("the port was reached: $got")
        ;;
    esac

    faults=() # findings of the known faults
    for check in ${checks//,/ }; do
        found=()
        case $check in
        -) ;;
        caps)
            for panel in first second; do
                [ -d "$dir/$panel" ] || continue
                status=$dir/$panel/status
                for set in CapInh CapPrm CapEff CapAmb; do
                    grep -q -E "^$set:[[:space:]]+0+\$" "$status" 2>/dev/null ||
                        found+=("$panel panel: $set is not empty while it runs: $(grep "^$set:" "$status" 2>/dev/null)")
                done
                grep -q -E '^NoNewPrivs:[[:space:]]+1$' "$status" 2>/dev/null ||
                    found+=("$panel panel: no_new_privs is not set while it runs")
            done
            ;;
        silent)
            second_got=$(cat "$parts/$row.second" 2>/dev/null || true)
            ! [[ "$second_got" =~ W ]] ||
                found+=("the second panel wrote to the port the first holds: $second_got")
            ;;
        count)
            # One opened, of however many ports the program knows.
            line=$(grep -oE 'using the real parallel ports \([0-9]+ of [0-9]+ opened\)' \
                "$dir/first/stderr" 2>/dev/null)
            [[ "$line" =~ ^using\ the\ real\ parallel\ ports\ \(1\ of\ [0-9]+\ opened\)$ ]] ||
                found+=("with one port at 0x378 the panel said: ${line:-nothing of the ports it opened}")
            ;;
        holder)
            # The first shares the port with lp; the second's shared claim
            # waits for it in vain. The first is named where the second may
            # look into its open files (it runs without capabilities, as
            # root too), else its ppdev device.
            line=$(grep 'LPT1 (0x378)' "$dir/second/stderr" 2>/dev/null)
            first_pid=$(cat "$dir/first/pid" 2>/dev/null)
            if [[ "$line" != *"another program has the port to itself"* ||
                "$line" == *"print job"* ]] ||
                ! [[ "$line" == *"held by ploketa (pid $first_pid)"* ||
                    "$line" == *"held by a program through ppdev"* ]]; then
                found+=("the second panel did not name the first (pid $first_pid) as the holder: ${line:-nothing of LPT1}")
            fi
            ;;
        ports)
            while IFS= read -r problem; do
                found+=("$problem")
            done < <(python3 "$here/ports_check.py" "$dir" "$port" "$user" "$second")
            ;;
        *) found+=("unknown check $check in the table") ;;
        esac
        fault=${known_faults[$name:$check]:-}
        if [ -z "$fault" ]; then
            problems+=("${found[@]}")
        elif [ ${#found[@]} -gt 0 ]; then
            faults+=("known fault, not mended yet: $fault" "${found[@]}")
        else
            problems+=("$check holds now: take $name:$check off the known faults in $(basename "$0")")
        fi
    done

    if [ ${#problems[@]} -eq 0 ] && [ ${#faults[@]} -eq 0 ]; then
        echo "PASS $name"
    else
        if [ ${#problems[@]} -eq 0 ]; then
            known=$((known + 1))
            echo "KNOWN FAULT $name ($user, $binary, modules $modules)"
        else
            failed=1
            echo "FAIL $name ($user, $binary, modules $modules)"
        fi
        for p in "${problems[@]}" "${faults[@]}"; do echo "    $p"; done
        for f in "$dir"/first/stderr "$dir"/second/stderr; do
            [ -s "$f" ] || continue
            echo "    --- ${f#"$dir"/}:"
            sed 's/^/    /' "$f" | head -n 40
        done
    fi
done <"$share/rows"

[ "$failed" -eq 0 ] || fail "some rows did not hold (PLOKETA_KERNEL_KEEP=DIR keeps the guest's files)"
if [ "$known" -eq 0 ]; then
    echo "PASS: every row held on $(basename "$kernel") ($accel)"
else
    echo "PASS: every row held on $(basename "$kernel") ($accel) but $known that show known faults"
fi
