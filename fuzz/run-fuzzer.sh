#!/usr/bin/env bash
# Fuzzes one target of the fuzz preset's build, as the test suite and README.md use it:
#
#   fuzz/run-fuzzer.sh NAME [SECONDS [BUILD_DIR]]     e.g. fuzz/run-fuzzer.sh lzh_archive 3600
#
# Runs BUILD_DIR/fuzz/fuzz_NAME (default build/fuzz) for SECONDS (default 60) from the seed
# corpus, the inputs that once failed and what earlier runs found, with the target's dictionary.
# New inputs go to BUILD_DIR/fuzz-work/NAME/corpus (kept between runs, outside the source tree);
# an input that crashes, leaks, runs out of memory or hangs is written there as crash-*, leak-*,
# oom-* or timeout-*, and the run fails. corpus/ and regressions/ are read, never written.
# More libFuzzer options may come in FUZZ_OPTIONS (e.g. FUZZ_OPTIONS="-jobs=2 -workers=2").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
name=$1 seconds=${2:-60} build=${3:-$here/../build/fuzz}
target=$(realpath "$build/fuzz/fuzz_$name")
work=$(realpath -m "$build/fuzz-work/$name")
mkdir -p "$work/corpus"
cd "$work"  # where -jobs puts its logs

options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1
         -artifact_prefix="$work/")
[[ -f $here/dictionaries/$name.dict ]] && options+=(-dict="$here/dictionaries/$name.dict")
inputs=("$work/corpus")
for dir in "$here/corpus/$name" "$here/regressions/$name"; do
  [[ -d $dir ]] && inputs+=("$dir")
done
# shellcheck disable=SC2086
exec "$target" "${options[@]}" ${FUZZ_OPTIONS:-} "${inputs[@]}"
