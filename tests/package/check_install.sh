#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the layout, and builds and runs a project
# that finds the component with find_package(Mizuru).
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" > "$work/install.log"
for path in lib/libmizuru.so lib/libmizuru-platform.so include/mizuru/arcapi.h \
            include/mizuru/archives/ARCHIVES.h lib/cmake/Mizuru/MizuruConfig.cmake; do
  [[ -e "$work/prefix/$path" ]] || { echo "missing after install: $path"; exit 1; }
done
cmake -S "$source_dir" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log" \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/consumer/consumer"
