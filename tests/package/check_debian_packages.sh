#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh built: lintian passes them, each package
# holds its part with the dependencies it needs, and the programs run from the packages' files
# unpacked into a scratch root (their libraries found relative to themselves): mizuru-arc prints
# its version, packs and extracts an archive of each family we write and makes a self-extracting
# program that unpacks, and the desktop entry's command starts the window, which packs the file
# it is given.
# Exits 77 (skipped) when the packages of this version were not built.
set -euo pipefail
package_dir=$1
version=$2
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

deb() { echo "$package_dir/${1}_${version}_${arch}.deb"; }
if [[ ! -e $(deb mizuru) ]]; then
  built=$(cd "$package_dir" 2>/dev/null && ls mizuru_*.deb 2>/dev/null || true)
  echo "skipped: no mizuru_${version}_${arch}.deb in $package_dir${built:+ (only $built)};" \
       "scripts/package.sh builds the packages"
  exit 77
fi
fail() { echo "$*" >&2; exit 1; }

lintian --fail-on error,warning "$package_dir/mizuru_${version}_${arch}.changes" \
  || fail "lintian found errors or warnings that debian/*.lintian-overrides do not explain"

# Each package holds its part.
holds() {  # PACKAGE PATH...: the package's file list has each PATH
  local package=$1 listing path
  listing=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}' | sed 's|^\./|/|')
  for path in "${@:2}"; do
    grep -qxF -- "$path" <<< "$listing" || fail "$package does not hold $path"
  done
}
lib=/usr/lib/$multiarch
holds mizuru /usr/bin/mizuru /usr/bin/mizuru-arc \
  $lib/mizuru/{libunlha32,libunzip32,libzip32j,liblmzip32,libcab32,libtar32,libunrar32,libbga32,libunarj32j}.so \
  /usr/share/mizuru/sfx16.dat /usr/share/mizuru/kmtarsef.exe /usr/share/mizuru/sfx32gui.dat \
  /usr/share/applications/io.github.mizuru.mizuru.desktop \
  /usr/share/metainfo/io.github.mizuru.mizuru.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/io.github.mizuru.mizuru.svg \
  /usr/share/man/man1/mizuru.1.gz /usr/share/man/man1/mizuru-arc.1.gz \
  /usr/share/bash-completion/completions/mizuru-arc
holds libmizuru0 "$lib/libmizuru.so.0" "$lib/libmizuru-platform.so.0"
holds libmizuru-dev "$lib/libmizuru.so" "$lib/libmizuru-platform.so" /usr/include/mizuru/arcapi.h \
  /usr/include/mizuru/archives/ARCHIVES.h "$lib/cmake/Mizuru/MizuruConfig.cmake"

# The dependencies dh_shlibdeps found, and the exact component library.
depends() {  # PACKAGE NAME...: the package's Depends names each NAME
  local field
  field=$(dpkg-deb -f "$(deb "$1")" Depends)
  for name in "${@:2}"; do
    grep -Eq "(^|, )$name( |,|$)" <<< "$field" || fail "$1 does not depend on $name: $field"
  done
}
depends mizuru "libmizuru0 \(= $version\)" libqt6widgets6 libarchive13 libmspack0 libbz2-1.0 libstdc\\+\\+6
depends libmizuru0 libstdc\\+\\+6 libc6
depends libmizuru-dev "libmizuru0 \(= $version\)"

work=$(mktemp -d)
window=
trap '[[ -n $window ]] && kill "$window" 2> /dev/null; rm -rf "$work"' EXIT
root=$work/root
for package in mizuru libmizuru0 libmizuru-dev; do dpkg-deb -x "$(deb $package)" "$root"; done

# The programs take our libraries from beside themselves, not from an installed copy.
arc=$root/usr/bin/mizuru-arc
ldd "$arc" | grep -q "libmizuru-platform.so.0 => $root/" \
  || fail "mizuru-arc does not find the packaged platform library: $(ldd "$arc")"

# The version option, where this mizuru-arc has it; its help otherwise.
if "$arc" --help | grep -q -- '--version'; then
  [[ "$("$arc" --version)" == *"$version"* ]] || fail "mizuru-arc --version does not say $version"
else
  "$arc" --help > /dev/null || fail "mizuru-arc --help failed"
fi

mkdir "$work/files" "$work/out"
printf 'packaged\n' > "$work/files/note.txt"
for format in lzh:lha zip:zip cab:cab tar:tar bga:bga; do  # extension:type
  archive=$work/note.${format%:*}
  "$arc" pack -T "${format#*:}" -C "$work/files" "$archive" note.txt > "$work/pack.log" 2>&1 \
    || fail "the packaged mizuru-arc did not pack $archive: $(cat "$work/pack.log")"
  rm -f "$work/out/note.txt"
  "$arc" extract -T "${format#*:}" -C "$work/out" "$archive" > "$work/extract.log" 2>&1 \
    || fail "the packaged mizuru-arc did not extract $archive: $(cat "$work/extract.log")"
  cmp -s "$work/files/note.txt" "$work/out/note.txt" || fail "note.txt differs after $archive"
done
# The packaged self-extracting program (kept as linked, not stripped again) unpacks what it carries.
"$arc" sfx -C "$work" "$work/note.lzh" > "$work/sfx.log" 2>&1 \
  || fail "the packaged mizuru-arc made no self-extracting program: $(cat "$work/sfx.log")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && "$work/note.EXE" > /dev/null) && cmp -s "$work/files/note.txt" "$work/unpacked/note.txt" \
  || fail "the packaged self-extracting program did not unpack what it carries"

# The desktop entry's command, run as a menu would (its program on PATH) with a file: the window
# starts and packs it beside itself in its default format.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/io.github.mizuru.mizuru.desktop")
read -r -a command <<< "${exec_line//%F/$work/files/note.txt}"
PATH=$root/usr/bin:$PATH QT_QPA_PLATFORM=offscreen "${command[@]}" > "$work/window.log" 2>&1 &
window=$!
for _ in $(seq 300); do
  [[ -e $work/files/note.cab || -e $work/files/note.lzh || -e $work/files/note.zip ]] && break
  kill -0 "$window" 2> /dev/null || break
  sleep 0.2
done
packed=$(find "$work/files" -name 'note.*' ! -name note.txt)
[[ -n $packed ]] || fail "the desktop entry's command ($exec_line) packed nothing: $(cat "$work/window.log")"
"$arc" check "$packed" > /dev/null || fail "the window's archive $packed does not pass mizuru-arc check"
echo "packages $version: lintian clean; mizuru-arc and the window ran from the unpacked packages"
