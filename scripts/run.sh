#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh), then starts the drop window. Without a display it
# starts a virtual one (Xvfb), so the program can be seen in a screenshot or driven by tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
program=build/${MIZURU_PRESET:-default}/stage/bin/mizuru
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "$program"
fi
exec "$program"
