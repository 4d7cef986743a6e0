#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh), installs Mizuru (into /usr/local unless MIZURU_PREFIX
# says otherwise: the programs, the archiver libraries, the desktop entry and the icons), then
# starts the drop window. Without a display it starts a virtual one (Xvfb), so the program
# can be seen in a screenshot or driven by tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
prefix=${MIZURU_PREFIX:-/usr/local}
cmake --install "build/${MIZURU_PRESET:-default}" --prefix "$prefix" > /dev/null
program=$prefix/bin/mizuru
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "$program"
fi
exec "$program"
