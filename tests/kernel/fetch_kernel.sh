#!/usr/bin/env bash
# Fetches Debian's kernel for the real-kernel test and keeps, unpacked, what
# the guest needs of it: the kernel image and the modules of the parallel
# port (parport, parport_pc, ppdev, lp) and of the shared file system (9p over
# virtio), with every module they depend on. The package is unpacked, never
# installed.
#
#   fetch_kernel.sh CACHE
#
# Leaves CACHE/current naming a directory CACHE/<package> that holds vmlinuz,
# modules/NAME.ko (decompressed) and modules/deps (lines "NAME: DEP DEP...").
# A kernel fetched once is used again as long as it is still the package that
# linux-image-amd64 depends on, or when apt cannot tell (no network).
set -euo pipefail

cache=${1:?usage: fetch_kernel.sh CACHE}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The modules the guest loads; their dependencies come along.
wanted=(parport parport_pc ppdev lp 9p 9pnet_virtio virtio_pci)

say() { echo "fetch_kernel: $*" >&2; }

arch=$(dpkg --print-architecture 2>/dev/null || echo unknown)
if [ "$arch" != amd64 ]; then
    say "this machine is $arch, the test boots Debian's amd64 kernel: nothing to fetch"
    exit 0
fi

# The versioned package behind linux-image-amd64 (e.g. linux-image-6.1.0-58-amd64).
candidate() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

# The package lists are read by the test command's set-up (scripts/test),
# never by the test itself.
package=$(candidate || true)
if [ -z "$package" ]; then
    if [ -s "$cache/current" ] && [ -d "$cache/$(cat "$cache/current")" ]; then
        say "apt cannot name the kernel package; using the one fetched before: $(cat "$cache/current")"
        exit 0
    fi
    say "cannot tell which kernel package linux-image-amd64 depends on (apt-cache depends" \
        "linux-image-amd64 names none): run scripts/test, which reads the package lists, or" \
        "apt-get update"
    exit 1
fi

dir=$cache/$package
if [ -f "$dir/complete" ]; then
    echo "$package" >"$cache/current"
    say "$package is already unpacked in $dir"
    exit 0
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "downloading $package"
download() { (cd "$work" && apt-get download -q "$package") >&2; }
download || {
    say "cannot download $package: check the network and apt's sources (scripts/test reads" \
        "the package lists anew when apt cannot name it)"
    exit 1
}
deb=$(find "$work" -maxdepth 1 -name "${package}_*.deb" | head -n1)
[ -n "$deb" ] || {
    say "apt-get download left no ${package}_*.deb"
    exit 1
}
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"

image=$(find "$work/root/boot" -maxdepth 1 -name 'vmlinuz-*' | head -n1)
tree=$(find "$work/root/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -n1)
if [ -z "$image" ] || [ -z "$tree" ]; then
    say "$package holds no /boot/vmlinuz-* or /lib/modules/*"
    exit 1
fi

# The modules by name (dashes read as underscores, as the kernel does).
declare -A file_of=()
while IFS= read -r -d '' f; do
    name=$(basename "$f")
    name=${name%%.ko*}
    file_of[${name//-/_}]=$f
done < <(find "$tree" -name '*.ko' -print0 -o -name '*.ko.xz' -print0 -o -name '*.ko.zst' -print0)

staging=$work/out
mkdir -p "$staging/modules"
cp "$image" "$staging/vmlinuz"
cp "$tree/modules.builtin" "$staging/modules.builtin" 2>/dev/null || true

declare -A done_=()
# Copies one module, decompressed, and those it depends on.
take() {
    local name=$1 f
    [ -n "${done_[$name]:-}" ] && return 0
    done_[$name]=1
    f=${file_of[$name]:-}
    if [ -z "$f" ]; then
        # Built into the kernel: nothing to load.
        if grep -q "/${name//_/[_-]}\.ko\$" "$staging/modules.builtin" 2>/dev/null; then
            return 0
        fi
        say "$package has no module $name"
        exit 1
    fi
    case $f in
    *.xz) xz -dc "$f" >"$staging/modules/$name.ko" ;;
    *.zst) zstd -qdc "$f" >"$staging/modules/$name.ko" ;;
    *) cp "$f" "$staging/modules/$name.ko" ;;
    esac
    # The module's own list of what it needs, from its .modinfo section.
    local deps
    deps=$(tr '\0' '\n' <"$staging/modules/$name.ko" | sed -n 's/^depends=//p' | head -n1 | tr ',-' ' _')
    echo "$name: $deps" >>"$staging/modules/deps"
    local d
    for d in $deps; do
        take "$d"
    done
}
: >"$staging/modules/deps"
for m in "${wanted[@]}"; do
    take "$m"
done

rm -rf "$dir"
mv "$staging" "$dir"
touch "$dir/complete"
echo "$package" >"$cache/current"
# Older kernels fetched before are of no more use.
for old in "$cache"/linux-image-*; do
    [ "$old" = "$dir" ] || rm -rf "$old"
done
say "$package unpacked: $(du -sh "$dir" | cut -f1) kept in $dir"
