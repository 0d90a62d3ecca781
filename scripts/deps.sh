# shellcheck shell=bash
# Installs the Debian packages that the build (and, with "test", the tests)
# need, where they are missing. Sourced by scripts/run and scripts/test.

ploketa_packages_build=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libcap-dev
  # fontconfig, which the panel sets up on a thread of its own at start.
  libfontconfig-dev
  # Substitutes for the panel's fonts: MS Sans Serif and Arial Black.
  fonts-liberation2 fonts-dejavu-core
  # The Debian package: CPack finds its library dependencies with
  # dpkg-shlibdeps, which needs file to tell the executables.
  dpkg-dev file
  # The start-up benchmark watches the X server through xcb.
  libxcb1-dev
)
ploketa_packages_test=(
  libgtest-dev
  # End-to-end tests drive the program in a virtual X server.
  xvfb xauth xdotool x11-utils
  # ... under a real window manager and taskbar.
  openbox tint2
  # Screen readers' view: the AT-SPI bus on a private session bus, read
  # with pyatspi; the commands reach a running panel over such a bus too.
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # gdbus's introspection and monitor as a second bus client; strace counts
  # the programs the panel would start.
  libglib2.0-bin strace
  # A Wayland compositor that never activates the panel: weston's headless
  # backend, and Qt's Wayland platform.
  weston qt6-wayland
  # Checks of the desktop entry and of the manual page.
  desktop-file-utils groff-base
  # GTKWave's converters and sigrok-cli (its SPI decoder) read back the
  # traces' Value Change Dumps.
  gtkwave sigrok-cli
  # The real-kernel test: Debian's kernel (fetched by the test itself) in
  # QEMU, started from a busybox initramfs; setcap and setpriv in the guest.
  qemu-system-x86 busybox-static cpio libcap2-bin util-linux xz-utils
)

ploketa_install_deps() {
  local wanted=("${ploketa_packages_build[@]}")
  if [ "${1:-}" = test ]; then
    wanted+=("${ploketa_packages_test[@]}")
  fi
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  # The real-kernel test fetches Debian's kernel package by name: apt must
  # have read its package lists for that.
  local lists_needed=0
  if [ "${1:-}" = test ] && [ -z "$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')" ]; then
    lists_needed=1
  fi
  [ ${#missing[@]} -eq 0 ] && [ "$lists_needed" -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "Please run as root: apt-get update; apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  "${sudo[@]}" apt-get update -q >&2 || return 1
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing Debian packages: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >&2 || return 1
}
