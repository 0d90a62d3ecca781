#!/usr/bin/env bash
# Qt's own command-line options given to the built program, as to any Qt
# program: the panel starts with them (on the offscreen platform, on an X
# display named by -display, with another style), while a stray option, a
# Qt option without its value and a Qt option given to a command are
# refused in one line with status 2. Runs on a private session bus, where
# the panel answering tells that it started.
#
#   qt_options_e2e_test.sh PLOKETA
set -euo pipefail

program=$1
lib="$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
# shellcheck source=support/e2e_lib.sh
source "$lib"
need_tools dbus-run-session busctl Xvfb xdotool
make_work

dbus-run-session -- bash -s "$program" "$work" "$lib" <<'SESSION' || exit 1
set -euo pipefail
program=$1 work=$2
source "$3"
trap stop_started EXIT
count_failures
start_xvfb
x_display=$DISPLAY

ready() { busctl --user get-property org.ploketa.Panel /org/ploketa/Panel org.ploketa.Panel Ready >/dev/null 2>&1; }
usage_lines() { grep -c '^ploketa: ' "$1" || true; }

# Each row: name, what must happen (starts: the panel answers on the bus and
# ends with status 0 on SIGTERM; window: it shows its window on the X
# display; refused: status 2 and one line naming WORD), WORD, the arguments.
# No DISPLAY is set: the panel's display comes from its arguments alone.
while read -r name expect word args; do
    args=${args//@DISPLAY@/$x_display}
    # shellcheck disable=SC2086 # the arguments are words
    set -- $args
    err=$work/$name.err
    if [ "$expect" = refused ]; then
        rc=0
        env -u DISPLAY timeout -s KILL "$timeout_s" "$program" "$@" >"$work/$name.out" 2>"$err" ||
            rc=$?
        [ "$rc" -eq 2 ] || fail "$name: status $rc, expected 2"
        [ "$(usage_lines "$err")" -eq 1 ] || fail "$name: not one line: $(cat "$err")"
        grep -q -- "$word" "$err" || fail "$name: the line does not name $word: $(cat "$err")"
        continue
    fi
    env -u DISPLAY "$program" --board=virtual "$@" >"$work/$name.out" 2>"$err" &
    pid=$!
    pids+=("$pid")
    if ! poll_until ready; then
        fail "$name: the panel did not come up: $(cat "$err")"
        kill -KILL "$pid" 2>/dev/null || true
        continue
    fi
    if [ "$expect" = window ] &&
        [ -z "$(DISPLAY=$x_display find_window '^Ploketa$')" ]; then
        fail "$name: no window on $x_display"
    fi
    kill -TERM "$pid"
    rc=0
    wait "$pid" || rc=$?
    [ "$rc" -eq 0 ] || fail "$name: the panel ended with status $rc"
    ! grep -qi 'unknown option\|^ploketa: .*option' "$err" || fail "$name: $(cat "$err")"
    poll_until eval '! ready' || fail "$name: the panel still answers"
    echo "$name: $expect"
done <<'ROWS'
offscreen starts - -platform offscreen
two-dashes starts - --platform offscreen
style starts - -platform offscreen -style fusion
style-equals starts - -platform offscreen -style=fusion
look-options starts - -platform offscreen -reverse -qwindowgeometry 640x480+10+10 -qwindowtitle Panel
display window - -display @DISPLAY@
x11-geometry window - -display @DISPLAY@ -geometry 700x500+0+0 -style Windows
bogus refused bogus -bogus
no-value refused -platform --board=virtual -platform
for-read refused -platform read -platform offscreen
for-write refused -style write 10000001 -style fusion
for-ports refused -reverse ports -reverse
stray refused extra -platform offscreen extra
ROWS
exit "$status"
SESSION
echo PASS
