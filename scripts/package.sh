#!/usr/bin/env bash
# Builds Mizuru's Debian packages (debian/) into build/packages, or MIZURU_PACKAGE_DIR, and checks
# them with lintian. Installs only the Debian packages that are missing: the packaging tools and
# the build dependencies that debian/control names. Run as root (or with sudo available).
#
#   scripts/package.sh
#   apt install ./build/packages/mizuru_*.deb ./build/packages/libmizuru0_*.deb
#
# The build works on a copy of the tree (build/packages/source), so that the tree itself gets
# none of dpkg-buildpackage's files. The test suite is not run here (scripts/run-tests.sh runs
# it, and there the package test runs the packaged programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MIZURU_PACKAGE_DIR:-$root/build/packages}
out=$(mkdir -p "$out" && cd "$out" && pwd)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
install_packages() {  # PACKAGE...: installs them with apt-get, without the recommended ones
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

tools=(dpkg-dev debhelper fakeroot lintian)
missing=()
for package in "${tools[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then install_packages "${missing[@]}"; fi
# dpkg-checkbuilddeps lists what debian/control's Build-Depends lacks ("cmake (>= 3.25)"): the
# names are installed, and dpkg-buildpackage checks the versions again.
cd "$root"
if ! unmet=$(dpkg-checkbuilddeps 2>&1); then
  mapfile -t names < <(sed -n 's/.*Unmet build dependencies: //p' <<< "$unmet" \
    | sed 's/([^)]*)//g; s/|[^ ]*//g' | tr ' ' '\n' | grep -v '^$')
  ((${#names[@]})) || { echo "$unmet" >&2; exit 1; }
  install_packages "${names[@]}"
fi

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
source_copy=$out/source
rm -rf "$source_copy"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$source_copy"
tar -C "$root" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$source_copy" -xf -

start=$SECONDS
# The compiler cache, when there is one, makes a second build of the same tree quick. debhelper
# gives the build a HOME of its own, so the cache's directory and settings are passed on.
if [[ -d /usr/lib/ccache ]] && command -v ccache > /dev/null; then
  export PATH=/usr/lib/ccache:$PATH
  CCACHE_DIR=$(ccache -k cache_dir)
  CCACHE_CONFIGPATH=$(ccache -sv | sed -n 's/^Config file: *//p')
  export CCACHE_DIR CCACHE_CONFIGPATH
fi
(cd "$source_copy" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b -j"${MIZURU_JOBS:-$(nproc)}")
echo "== packages built in $((SECONDS - start)) s"
rm -rf "$source_copy"

lintian --fail-on error,warning "$out/mizuru_${version}_${arch}.changes"
echo "== lintian: no errors or warnings"
ls "$out"/*.deb
