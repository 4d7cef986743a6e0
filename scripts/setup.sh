#!/usr/bin/env bash
# Sets up a Debian 12 machine for Mizuru and builds it: installs only the packages that are
# missing, then configures and builds the default preset. Safe to run again: what is done
# already is not done twice. Run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # compiler tools; clang, its libFuzzer runtime and the symbolizer of the sanitizers' reports
  # for the fuzz preset
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev llvm
  # the layout check of the sources (scripts/format.sh)
  clang-format-14
  # libraries
  qt6-base-dev libarchive-dev libzip-dev libmspack-dev zlib1g-dev libbz2-dev libdeflate-dev
  # RAR 2.0 to 4 decoding (solid archives included), RAR 5's BLAKE2sp hashes
  libunarr-dev libb2-dev
  # the window's translations (lrelease, Qt6LinguistTools) and the build step of mizuru-arc's table
  qt6-l10n-tools qt6-tools-dev python3
  # telling Japanese names from others in archives that do not mark their names' encoding
  libuchardet-dev
  # a CJK font so the Japanese messages render
  fonts-ipafont-gothic
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth desktop-file-utils
  # the installed tree's checks: metainfo, manual pages, the file managers' menus
  appstream groff-base man-db libxml2-utils
  # real drops on the window (the XDND harness), the stand-in notification service on a private
  # session bus, and docs/screenshots/make-screenshots.sh
  xdotool x11-utils python3-gi gir1.2-gtk-3.0 imagemagick dbus-daemon python3-dbus
  # the Debian packages (scripts/package.sh) and their test: the packaging tools and lintian
  dpkg-dev debhelper fakeroot lintian
  # a locale with a collation of its own, built by the tests with localedef
  locales
  # the peer archivers the tests check our archives with
  p7zip-full lhasa jlha-utils arj cabextract gcab unzip zip libarchive-tools bzip2
  # unar, the reference reader of RAR archives
  unar
  # tar's compress (.Z) for the tar tests, pigz for the tar benchmark
  ncompress pigz xz-utils zstd
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

preset=${MIZURU_PRESET:-default}
if [[ ! -f build/$preset/build.ninja ]]; then
  cmake --preset "$preset"
fi
cmake --build --preset "$preset" -j "$(nproc)"
