#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh) and builds the Debian packages (scripts/package.sh, which
# runs lintian on them), then runs the whole test suite, the package test among it; then the
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer (the asan-headless
# preset: all but the window's and the self-extracting programs', which are sanitized there and
# so need the sanitizers' runtime), and a short run of every fuzz target (the fuzz preset, clang
# and libFuzzer, MIZURU_FUZZ_SECONDS each, default 60). Every stage runs even when one before it
# failed; the script fails when any did. MIZURU_PRESET picks the first test stage's preset
# (default); MIZURU_QUICK=1 runs only that stage, and the package test checks the packages built
# before, or is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
failed=()

stage() {  # NAME COMMAND...: runs and times one stage, remembering a failure
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
  echo "== $name: $((SECONDS - start)) s"
}

# Configures a preset's build directory (quick when it is configured already), then builds it.
build() {
  cmake --preset "$1" "${@:2}" > /dev/null && cmake --build --preset "$1" -j "$jobs"
}

preset=${MIZURU_PRESET:-default}
if [[ ${MIZURU_QUICK:-0} != 1 ]]; then
  stage "packages" scripts/package.sh
fi
stage "tests ($preset)" ctest --preset "$preset" -j "$jobs"
if [[ ${MIZURU_QUICK:-0} != 1 ]]; then
  stage "sanitizer build" build asan-headless
  stage "sanitizer tests" ctest --preset asan-headless -j "$jobs"
  stage "fuzz build" build fuzz -DMIZURU_FUZZ_SECONDS="${MIZURU_FUZZ_SECONDS:-60}"
  stage "fuzz runs" ctest --preset fuzz -j "$jobs"
fi

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
