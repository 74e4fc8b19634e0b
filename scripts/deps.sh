#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Tervak
# need, when any is missing. Run as root. With "windows": what the Windows
# edition's cross build and its tests under Wine need instead, without
# recommended packages (Wine's recommendations are large and not needed).
set -euo pipefail

extra=()
if [ "${1:-}" = windows ]; then
  packages=(cmake ninja-build
    # MinGW-w64 with posix threads (std::thread, std::mutex), GCC 12.
    g++-mingw-w64-x86-64-posix
    # GoogleTest's sources, built with the cross toolchain.
    googletest
    # 64-bit Wine runs the programs and tests; its fonts for dialogs.
    wine64 wine fonts-wine fonts-liberation
    # Windows installers (makensis).
    nsis
    # Wine's bcrypt does its public-key work (the release signatures' ECDSA)
    # through the host's GnuTLS, which Wine only recommends.
    libgnutls30
    # The release tests sign their fixtures with the real tool.
    openssl
    # The Linux side of the serial tests: Debian's Python with pty and termios.
    python3-minimal
    # The plant record under Wine: Wine's odbc32 hands every call to the
    # host's unixODBC, which reaches PostgreSQL through its ODBC driver; the
    # tests start a server of their own.
    unixodbc odbc-postgresql postgresql)
  extra=(--no-install-recommends)
else
packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth libxkbcommon-x11-0
  # What Qt's CMake files look for (XKB): without it configuring says
  # "Could NOT find XKB".
  libxkbcommon-dev
  fonts-dejavu-core imagemagick xdotool srecord nlohmann-json3-dev procps python3-minimal
  # Rebuilds of the several build trees through the compiler cache.
  ccache
  # Command lines (CLI11, header-only); the port table reader (inih).
  libcli11-dev libinih-dev
  # The Debian package: dependencies, manual pages, checks of the package.
  dpkg-dev help2man lintian desktop-file-utils man-db
  # The Intel HEX MIME type's database.
  shared-mime-info
  # SHA-256 of the HEX files for the report and the history (nettle), and the
  # ECDSA P-256 check of release signatures (its hogweed, over GMP).
  nettle-dev libgmp-dev
  # Release signatures are made with openssl: the release tests make theirs.
  openssl
  # The list of serial ports (tervak-cli ports, the dialog's port buttons).
  libudev-dev pkg-config
  # The fuzz targets: Debian's clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
  # The plant record: the ODBC driver manager, PostgreSQL's ODBC driver, and
  # the server that its tests start for themselves.
  unixodbc-dev unixodbc odbc-postgresql postgresql
  # The tests check the JSON reports against docs/tervak-cli.schema.json.
  python3-jsonschema)
# The serial tests through a real kernel UART driver: Debian's kernel booted
# under QEMU with a busybox initramfs (packed by cpio). Without recommended
# packages: QEMU's are a desktop's worth and none is needed here.
lean=(qemu-system-x86 linux-image-amd64 busybox-static cpio)
fi

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
# Other installs on this machine may hold the package lock for a while.
apt=(apt-get -o DPkg::Lock::Timeout=900)
updated=false
install() {
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  $updated || "${apt[@]}" update -qq
  updated=true
  "${apt[@]}" install -y -qq "$@"
}
mapfile -t missing < <(missing_of "${packages[@]}")
[ ${#missing[@]} -eq 0 ] || install "${extra[@]}" "${missing[@]}"
if [ -n "${lean+set}" ]; then
  mapfile -t missing < <(missing_of "${lean[@]}")
  [ ${#missing[@]} -eq 0 ] || install --no-install-recommends "${missing[@]}"
fi
