#!/usr/bin/env bash
# Runs the announcement cases of the accessibility test program where Qt's
# accessibility is active: on the xcb platform in a virtual X server, with a
# private session bus and the AT-SPI bus that screen readers listen on.
# Exits 77 (skipped) with the reason where that cannot be set up.
#   accessibility_events_test.sh ACCESSIBILITY_TEST
set -uo pipefail
program=$1
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_lib.sh"
if [ -z "${PLOKETA_IN_SESSION:-}" ]; then
    need_tools dbus-send
    rerun_in_session "$0" "$@"
fi

make_work
start_xvfb 1280x1024 || exit 1
start_atspi_bus || exit 1
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 PLOKETA_EXPECT_ACCESSIBILITY=1
relax_asan_string_checks
"$program" --gtest_filter='AnnouncementTest.*'
