#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh), then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
preset=${MIZURU_PRESET:-default}
ctest --preset "$preset" -j "$(nproc)"
