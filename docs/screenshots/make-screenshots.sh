#!/usr/bin/env bash
# Makes the pictures of this folder from the real window on a private X server (Xvfb), in
# English: idle.png (the window made larger, so that it shows its drop hint), packing.png (a
# large file on its way, the progress dialog below the window as it opens) and failure.png (two
# files that could not be packed, and why). The metainfo names them. No window manager runs, so
# the windows have no frames.
#
# usage: docs/screenshots/make-screenshots.sh [BUILD_DIR]      (default: build/default)
# needs: xvfb, xdotool, imagemagick (import, convert), and a built program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
program=$(realpath "$build/stage/bin/mizuru")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/run"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
mkdir -m 700 "$work/run"

# The windows titled Mizuru, each "id x y width height".
windows() {
  for id in $(xdotool search --onlyvisible --name '^Mizuru$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if ((WIDTH > 1)); then echo "$id $X $Y $WIDTH $HEIGHT"; fi
  done
}
wait_for_windows() {  # COUNT
  for _ in $(seq 100); do (($(windows | wc -l) >= $1)) && return 0; sleep 0.1; done
  echo "make-screenshots: fewer than $1 windows came up" >&2
  return 1
}
start() {  # ARGUMENTS...: the program in the work directory
  (cd "$work" && exec "$program" "$@") >>"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
  wait_for_windows 1
}
stop() {
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
}
# The part of the screen around every Mizuru window, with a margin.
shot() {  # NAME
  local left=100000 top=100000 right=0 bottom=0 id x y w h
  while read -r id x y w h; do
    left=$((x < left ? x : left)) top=$((y < top ? y : top))
    right=$((x + w > right ? x + w : right)) bottom=$((y + h > bottom ? y + h : bottom))
  done < <(windows)
  left=$((left > 16 ? left - 16 : 0)) top=$((top > 16 ? top - 16 : 0))
  import -window root -crop "$((right + 16 - left))x$((bottom + 16 - top))+$left+$top" +repage "$here/$1.png"
  echo "make-screenshots: $here/$1.png"
}

start
xdotool windowsize "$(windows | awk 'NR == 1 { print $1 }')" 300 96
sleep 1
shot idle
stop

head -c 400M /dev/urandom >"$work/holiday-video.mkv"
start --format lha holiday-video.mkv
wait_for_windows 2  # the progress dialog, after a moment
sleep 2
shot packing
stop

printf 'quarterly figures\n' >"$work/report.txt"
printf 'meeting notes\n' >"$work/notes.txt"
# Where the archives would go stand folders of the same names: the library cannot write them.
mkdir "$work/report.zip" "$work/notes.zip"
start --format zip report.txt notes.txt
wait_for_windows 2  # the box
sleep 1
shot failure
stop
