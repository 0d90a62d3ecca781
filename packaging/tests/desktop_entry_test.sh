#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate without a single remark, has
# the keys a menu needs, and starts the program under the name it is
# installed as, with the icon it is installed with.
# Usage: desktop_entry_test.sh ENTRY EXECUTABLE ICON
set -euo pipefail
entry=$1 executable=$2 icon=$3

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

remarks=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses $entry"
[ -z "$remarks" ] || fail "desktop-file-validate remarks: $remarks"

value() { sed -n "s/^$1=//p" "$entry"; }
for key in Name Comment Categories Exec Icon StartupWMClass; do
    [ -n "$(value "$key")" ] || fail "no $key in $entry"
done
exec_line=$(value Exec)
[ "${exec_line%% *}" = "$executable" ] || fail "Exec '$exec_line' does not start '$executable'"
[ "$(value Icon)" = "$icon" ] || fail "Icon '$(value Icon)' is not '$icon'"
exit $status
