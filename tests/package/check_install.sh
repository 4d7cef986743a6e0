#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the layout, and builds and runs a project
# that finds the component with find_package(Mizuru).
set -euo pipefail
build_dir=$1
source_dir=$2
option_names=$3
consumer_link_flags=${4:-}  # what a sanitized build asks of the programs linking it
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" > "$work/install.log"
for path in lib/libmizuru.so lib/libmizuru-platform.so include/mizuru/arcapi.h \
            include/mizuru/archives/ARCHIVES.h lib/cmake/Mizuru/MizuruConfig.cmake; do
  [[ -e "$work/prefix/$path" ]] || { echo "missing after install: $path"; exit 1; }
done
# The programs run from the installed tree and find the archiver libraries installed with them.
for library in libunlha32.so libcab32.so libunzip32.so libzip32j.so liblmzip32.so libtar32.so libunrar32.so \
               libbga32.so libunarj32j.so; do
  [[ -e "$work/prefix/lib/mizuru/$library" ]] || { echo "missing after install: lib/mizuru/$library"; exit 1; }
done
"$here/check_search_paths.sh" "$work/prefix" > /dev/null
printf 'installed\n' > "$work/note.txt"
"$work/prefix/bin/mizuru-arc" pack -C "$work" "$work/note.lzh" note.txt > "$work/pack.log" 2>&1 \
  || { cat "$work/pack.log"; exit 1; }
[[ "$("$work/prefix/bin/mizuru-arc" cat "$work/note.lzh" note.txt)" == installed ]] \
  || { echo "the installed mizuru-arc did not read back what it packed"; exit 1; }
# The self-extracting programs, found by the installed mizuru-arc in the installed data
# directory; the program made unpacks what was packed.
for stub in sfx16.dat kmtarsef.exe; do
  [[ -x "$work/prefix/share/mizuru/$stub" ]] || { echo "missing after install: share/mizuru/$stub"; exit 1; }
done
"$work/prefix/bin/mizuru-arc" sfx "$work/note.lzh" > "$work/sfx.log" 2>&1 || { cat "$work/sfx.log"; exit 1; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && "$work/note.EXE" > /dev/null) && [[ "$(cat "$work/unpacked/note.txt")" == installed ]] \
  || { echo "the installed self-extracting program did not unpack what was packed"; exit 1; }
# The drop window's desktop entry, metainfo and icons, where desktop environments and
# software centres look for them; the entry hands the window the files it is opened with.
if [[ -e "$work/prefix/bin/mizuru" ]]; then
  desktop="$work/prefix/share/applications/io.github.mizuru.mizuru.desktop"
  desktop-file-validate "$desktop" || exit 1
  grep -qx 'Exec=mizuru %F' "$desktop" || { echo "the desktop entry does not pass the files: $(grep ^Exec= "$desktop")"; exit 1; }
  for icon in 32x32 48x48 64x64 128x128 256x256; do
    [[ -e "$work/prefix/share/icons/hicolor/$icon/apps/io.github.mizuru.mizuru.png" ]] \
      || { echo "missing icon $icon"; exit 1; }
  done
  [[ -e "$work/prefix/share/icons/hicolor/scalable/apps/io.github.mizuru.mizuru.svg" ]] || exit 1
  metainfo="$work/prefix/share/metainfo/io.github.mizuru.mizuru.metainfo.xml"
  [[ -e $metainfo ]] || { echo "missing after install: share/metainfo/io.github.mizuru.mizuru.metainfo.xml"; exit 1; }
  appstreamcli validate --no-net "$metainfo" || exit 1
  # The metainfo together with the desktop entry and icons it points to.
  appstreamcli validate-tree --no-net "$work/prefix" || exit 1
  "$work/prefix/bin/mizuru" --version | grep -q '^mizuru [0-9]' || { echo "mizuru --version printed no version"; exit 1; }
fi

# Manual pages, rendered without a warning and saying what they are about.
pages=(mizuru-arc)
[[ -e "$work/prefix/bin/mizuru" ]] && pages+=(mizuru)
for page in "${pages[@]}"; do
  file="$work/prefix/share/man/man1/$page.1"
  [[ -e $file ]] || { echo "missing after install: share/man/man1/$page.1"; exit 1; }
  warnings=$(groff -man -ww -z "$file" 2>&1)
  [[ -z $warnings ]] || { echo "$page.1: $warnings"; exit 1; }
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -qE "^ +$page - " || { echo "$page.1 has no NAME line for $page"; exit 1; }
done

# The bash completion of mizuru-arc, against the installed mizuru-arc.
"$here/check_completion.sh" "$work/prefix/share/bash-completion/completions/mizuru-arc" \
  "$work/prefix/bin/mizuru-arc" "$option_names" || exit 1
cmake -S "$source_dir" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="$consumer_link_flags" > "$work/configure.log" \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/consumer/consumer"
