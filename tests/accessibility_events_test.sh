#!/usr/bin/env bash
# Runs the announcement cases of the accessibility test program where Qt's
# accessibility is active: on the xcb platform in a virtual X server, with a
# private session bus and the AT-SPI bus that screen readers listen on.
# Exits 77 (skipped) with the reason where that cannot be set up.
#   accessibility_events_test.sh ACCESSIBILITY_TEST
set -uo pipefail
program=$1
if [ -z "${PLOKETA_IN_SESSION:-}" ]; then
    for tool in xvfb-run dbus-run-session dbus-send; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is missing (scripts/deps.sh installs it)"
            exit 77
        fi
    done
    exec env PLOKETA_IN_SESSION=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        dbus-run-session -- "$0" "$@"
fi

# The session bus starts the AT-SPI bus on the first call to it.
if ! timeout 30 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    echo "SKIP: the AT-SPI bus could not be started (is at-spi2-core installed?)"
    exit 77
fi

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 PLOKETA_EXPECT_ACCESSIBILITY=1
unset WAYLAND_DISPLAY
# libxkbcommon-x11 copies X atom names with strndup from buffers that end
# right after the name; AddressSanitizer's strict string checks take that for
# an overflow.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
exec "$program" --gtest_filter='AnnouncementTest.*'
