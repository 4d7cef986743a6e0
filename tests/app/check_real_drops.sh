#!/usr/bin/env bash
# Real drops on the real window on a private X server (the xdrop harness in tests/tools/xdrop, its path given):
#  1. files dropped on the drop hint of a window made larger: packed, a notification sent to a
#     stand-in notification service on a private session bus, and its action opens the folder
#     (through xdg-open, here a stand-in that notes what it was asked to open); the window's
#     WM_CLASS is the desktop entry's StartupWMClass;
#  2. a drop that arrives while a box is open (mizuru named a missing file): taken, and packed
#     only once the box is closed.
# usage: check_real_drops.sh XDROP MIZURU SOURCE_DIR      exit 77: a tool is missing (skipped)
set -u
xdrop=$1 mizuru=$2 source_dir=$3
[[ -x $xdrop ]] || { echo "skipped: no xdrop harness at $xdrop"; exit 77; }
for tool in Xvfb xdotool xprop dbus-daemon /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "skipped: python3-dbus or python3-gi is missing"; exit 77; }

work=$(mktemp -d)
bus_pid=""
cleanup() {
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

# A private session bus with the stand-in notification service, and a stand-in xdg-open.
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
bus_pid=$!
for _ in $(seq 50); do [[ -s $work/bus ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
/usr/bin/python3 "$source_dir/tests/app/fake_notifications.py" "$work/notifications.jsonl" --invoke open-folder \
  >"$work/service.out" 2>&1 &
for _ in $(seq 50); do grep -q ready "$work/service.out" && break; sleep 0.1; done
mkdir "$work/bin" "$work/files"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> %q\n' "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH" LC_ALL=C.UTF-8

# 1. The window made larger, and files dropped on its hint, below the buttons.
printf 'one\n' >"$work/files/a.txt"
printf 'two\n' >"$work/files/b.txt"
launcher="$work/bin/mizuru-larger"
cat >"$launcher" <<SCRIPT
#!/bin/bash
$(printf '%q' "$mizuru") & pid=\$!
xdotool search --sync --onlyvisible --name '^Mizuru$' windowsize 320 120
xprop -id "\$(xdotool search --onlyvisible --name '^Mizuru$' | head -1)" WM_CLASS > $(printf '%q' "$work/wm_class")
wait \$pid
SCRIPT
chmod +x "$launcher"
"$xdrop" --target-title Mizuru --target-cmd "$launcher" --drop-at 160,80 --target-log "$work/drop1.log" \
  --until "test -s '$work/files/a.cab' && test -s '$work/files/b.cab' && test -s '$work/opened'" \
  "$work/files/a.txt" "$work/files/b.txt" || fail "the drop on the hint (xdrop exit $?): $(tail -5 "$work/drop1.log")"
grep -q '"summary": "2 archives made"' "$work/notifications.jsonl" 2>/dev/null \
  || fail "no notification of 2 archives: $(cat "$work/notifications.jsonl" 2>/dev/null)"
grep -q "\"body\": \"In $work/files\"" "$work/notifications.jsonl" 2>/dev/null || fail "the notification does not say where"
grep -qx "file://$work/files" "$work/opened" 2>/dev/null || fail "the action did not open the folder: $(cat "$work/opened" 2>/dev/null)"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$source_dir/app/data/io.github.mizuru.mizuru.desktop")
grep -q "\"$wm_class\"" "$work/wm_class" 2>/dev/null || fail "the window's $(cat "$work/wm_class") is not StartupWMClass=$wm_class"

# 2. A box is open (the missing file named on the command line) when the drop comes.
printf 'three\n' >"$work/files/c.txt"
close_box="$work/bin/close-box"
cat >"$close_box" <<SCRIPT
#!/bin/bash
# Done when c.cab is there; while the box is open, notes that c.cab waited, then closes the box.
[[ -s $(printf '%q' "$work/files/c.cab") ]] && exit 0
for id in \$(xdotool search --onlyvisible --name '^Mizuru$'); do
  eval "\$(xdotool getwindowgeometry --shell "\$id")"
  if ((WIDTH > 200)); then
    touch $(printf '%q' "$work/waited")
    xdotool windowfocus --sync "\$id" key Escape
  fi
done
exit 1
SCRIPT
chmod +x "$close_box"
"$xdrop" --target-title Mizuru --target-cmd "$(printf '%q' "$mizuru") $(printf '%q' "$work/files/missing.txt")" \
  --target-log "$work/drop2.log" --until "$close_box" "$work/files/c.txt" \
  || fail "the drop while the box was open (xdrop exit $?): $(tail -5 "$work/drop2.log")"
[[ -e $work/waited ]] || fail "c.txt was packed before the box was closed"
[[ -s $work/files/c.cab ]] || fail "c.txt was not packed after the box was closed"
exit $status
