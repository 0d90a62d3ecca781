#!/usr/bin/env bash
# The package install test touches the machine only when asked: unless
# PLOKETA_TEST_DEB_INSTALL is 1 it skips (status 77) before it runs dpkg,
# even as root. A stand-in dpkg records whether it was called.
# Usage: deb_install_asked_test.sh INSTALL_TEST
set -uo pipefail
install_test=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/deb"
: >"$work/deb/ploketa_1.0_amd64.deb"
for tool in dpkg dpkg-query; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
# Root, as the test suite may well run.
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
chmod +x "$work/bin/id"

status=0
for asked in unset 0 yes; do
    if [ "$asked" = unset ]; then
        env -u PLOKETA_TEST_DEB_INSTALL PATH="$work/bin:$PATH" bash "$install_test" "$work/deb" >/dev/null
    else
        PLOKETA_TEST_DEB_INSTALL=$asked PATH="$work/bin:$PATH" bash "$install_test" "$work/deb" >/dev/null
    fi
    code=$?
    if [ "$code" -ne 77 ]; then
        echo "FAIL: PLOKETA_TEST_DEB_INSTALL $asked: status $code, not 77 (skipped)" >&2
        status=1
    fi
    if [ -e "$work/called" ]; then
        echo "FAIL: PLOKETA_TEST_DEB_INSTALL $asked: it ran $(cat "$work/called")" >&2
        rm -f "$work/called"
        status=1
    fi
done
# Asked, it goes on to dpkg (which here refuses).
PLOKETA_TEST_DEB_INSTALL=1 PATH="$work/bin:$PATH" bash "$install_test" "$work/deb" >/dev/null 2>&1
grep -q '^dpkg -i ' "$work/called" 2>/dev/null || {
    echo "FAIL: PLOKETA_TEST_DEB_INSTALL=1 did not install" >&2
    status=1
}
exit $status
