#!/usr/bin/env bash
# Builds the Debian package with CPack into OUT and inspects it: the control
# fields (dependencies computed by dpkg-shlibdeps), exactly the files a
# desktop program installs with their owners and modes, and those files
# themselves as the desktop and man will read them.
# Usage: deb_package_test.sh CPACK CPACK_CONFIG OUT
set -euo pipefail
cpack=$1 config=$2 out=$3

rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" -G DEB --config "$config" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
shopt -s nullglob
debs=("$out"/ploketa_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "FAIL: expected one ploketa_*.deb in $out, found ${#debs[@]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "package: $deb"

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = ploketa ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture is '$(field Architecture)'"
[ "$(basename "$deb")" = "ploketa_$(field Version)_$(field Architecture).deb" ] ||
    fail "file name $(basename "$deb") does not follow Debian's pattern"
for key in Maintainer Description Section; do
    [ -n "$(field "$key")" ] || fail "no $key"
done
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    pattern=$(sed 's/[.+]/\\&/g' <<<"$library")
    grep -qE "(^|, )$pattern \(>= [^)]+\)(,|$)" <<<"$depends" ||
        fail "Depends lacks '$library (>= version)'"
done

# Regular files with their modes; every entry owned by root.
listing=$(dpkg-deb -c "$deb")
files=$(awk '/^-/ {print $1, $6}' <<<"$listing" | sort)
expected=$(
    sort <<'LIST'
-rwxr-xr-x ./usr/bin/ploketa
-rw-r--r-- ./usr/lib/ploketa/libploketa-bus.so
-rw-r--r-- ./usr/lib/ploketa/libploketa-svg.so
-rw-r--r-- ./usr/lib/ploketa/libploketa-window.so
-rw-r--r-- ./usr/share/applications/ploketa.desktop
-rw-r--r-- ./usr/share/dbus-1/interfaces/org.ploketa.Panel.xml
-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/ploketa.png
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/ploketa.svg
-rw-r--r-- ./usr/share/man/man1/ploketa.1.gz
-rw-r--r-- ./usr/share/ploketa/ploketa-lpt1.gtkw
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/ploketa/__init__.py
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/ploketa/pd.py
LIST
)
[ "$files" = "$expected" ] || fail "files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$files") || true)"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$not_root" ] || fail "entries not owned by root: $not_root"
odd_dirs=$(awk '/^d/ && $1 != "drwxr-xr-x"' <<<"$listing")
[ -z "$odd_dirs" ] || fail "directories not 0755: $odd_dirs"

# The files as the desktop, the icon theme and man read them.
root="$out/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"
remarks=$(desktop-file-validate "$share/applications/ploketa.desktop" 2>&1) ||
    fail "desktop-file-validate refuses the packaged entry"
[ -z "$remarks" ] || fail "desktop-file-validate: $remarks"
[[ $(file -b "$share/icons/hicolor/32x32/apps/ploketa.png") == "PNG image data, 32 x 32,"* ]] ||
    fail "the 32x32 icon is $(file -b "$share/icons/hicolor/32x32/apps/ploketa.png")"
[[ $(file -b "$share/icons/hicolor/scalable/apps/ploketa.svg") == "SVG Scalable Vector Graphics"* ]] ||
    fail "the scalable icon is $(file -b "$share/icons/hicolor/scalable/apps/ploketa.svg")"
page=$(gzip -dc "$share/man/man1/ploketa.1.gz") || fail "the manual page is not gzip data"
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z <<<"$page" 2>&1)
[ -z "$warnings" ] || fail "the packaged manual page: $warnings"

# The board's decoder, where Debian's libsigrokdecode looks, loads in
# sigrok-cli (where it is installed).
if command -v sigrok-cli >/dev/null; then
    shown=$(SIGROKDECODE_DIR="$share/libsigrokdecode/decoders" sigrok-cli -P ploketa --show 2>&1) ||
        fail "sigrok-cli cannot load the packaged decoder: $shown"
    grep -q "^ID: ploketa$" <<<"$shown" || fail "sigrok-cli shows no decoder ploketa: $shown"
fi
grep -q '^port_378\.lpt1_d2_shift_clock_load$' "$share/ploketa/ploketa-lpt1.gtkw" ||
    fail "the GTKWave save file does not name LPT1's lines"

# The packaged program has no run path: it finds its own libraries under its
# prefix, the rest where the system keeps them.
if dynamic=$(readelf -d "$root/usr/bin/ploketa"); then
    runpath=$(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" || true)
    [ -z "$runpath" ] || fail "the packaged program has a run path: $runpath"
else
    fail "readelf cannot read the packaged program's dynamic section"
fi

# The program in the package is the one of this version.
version=$("$root/usr/bin/ploketa" --version) || fail "the packaged program does not run"
[ "$version" = "ploketa $(field Version)" ] ||
    fail "the program says '$version', the package is version $(field Version)"
exit $status
