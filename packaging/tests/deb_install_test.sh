#!/usr/bin/env bash
# Installs the package built by deb_package_test.sh with dpkg, checks that
# the program runs from PATH and that its entry, icons and manual page are
# where the desktop and man look, then removes it and checks that nothing
# is left. Changes the system: runs only when asked to
# (PLOKETA_TEST_DEB_INSTALL=1) and as root, and leaves alone a machine that
# already has the program installed.
# Usage: deb_install_test.sh DIR (the directory holding ploketa_*.deb)
set -uo pipefail
dir=$1
skip=77

if [ "${PLOKETA_TEST_DEB_INSTALL:-}" != 1 ]; then
    echo "skipped: installs the package on this machine; set PLOKETA_TEST_DEB_INSTALL=1 to run it"
    exit $skip
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit $skip
fi
installed() { dpkg-query -W -f='${Status}' ploketa 2>/dev/null | grep -qv 'not-installed'; }
if installed || [ -e /usr/bin/ploketa ]; then
    echo "skipped: ploketa is already installed here; not touching it"
    exit $skip
fi
shopt -s nullglob
debs=("$dir"/ploketa_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "FAIL: expected one ploketa_*.deb in $dir" >&2
    exit 1
fi

# dpkg, waiting while another package tool holds its lock.
run_dpkg() {
    local output attempt
    for attempt in $(seq 1 120); do
        if output=$(dpkg "$@" 2>&1); then
            return 0
        fi
        if ! grep -qi 'lock' <<<"$output"; then
            echo "$output" >&2
            return 1
        fi
        sleep 5
    done
    echo "$output" >&2
    return 1
}

files=(
    /usr/bin/ploketa
    /usr/share/applications/ploketa.desktop
    /usr/share/icons/hicolor/scalable/apps/ploketa.svg
    /usr/share/icons/hicolor/32x32/apps/ploketa.png
    /usr/share/man/man1/ploketa.1.gz
)
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
cleanup() {
    if installed; then
        run_dpkg -r ploketa || echo "could not remove ploketa again" >&2
    fi
}
trap cleanup EXIT

run_dpkg -i "${debs[0]}" || {
    echo "FAIL: dpkg -i ${debs[0]}" >&2
    exit 1
}
dpkg-query -W -f='${Status}' ploketa | grep -qx 'install ok installed' || fail "not installed"
for f in "${files[@]}"; do
    [ -f "$f" ] || fail "$f is missing"
    dpkg -L ploketa | grep -qx "$f" || fail "dpkg -L does not list $f"
done
std_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
[ "$(PATH=$std_path command -v ploketa)" = /usr/bin/ploketa ] || fail "ploketa is not on PATH"
version=$(PATH=$std_path ploketa --version) || fail "ploketa --version from PATH failed"
[ "$version" = "ploketa $(dpkg-query -W -f='${Version}' ploketa)" ] ||
    fail "ploketa from PATH says '$version'"
if command -v man >/dev/null; then
    [ "$(man -w ploketa)" = /usr/share/man/man1/ploketa.1.gz ] || fail "man does not find ploketa(1)"
fi

run_dpkg -r ploketa || fail "dpkg -r ploketa"
installed && fail "still installed after dpkg -r"
for f in "${files[@]}"; do
    [ ! -e "$f" ] || fail "$f is left after removal"
done
exit $status
