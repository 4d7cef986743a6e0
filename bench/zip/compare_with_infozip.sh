#!/usr/bin/env bash
# Packing and extracting speed, size and peak memory of the ZIP libraries against Info-ZIP
# zip -6 and unzip, in one run on one generated corpus (text, binaries, compressed data).
# Run by hand, not part of the tests:
#   bench/zip/compare_with_infozip.sh [BUILD_DIR] [CORPUS_MB]
# BUILD_DIR defaults to build/h-zip (configured with MIZURU_BUILD_BENCH=ON); the driver
# zip_bench is built there first.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/h-zip}
corpus_mb=${2:-120}
cmake --build "$build" --target zip_bench -j2 >/dev/null
driver=$build/bench/zip_bench

work=$(mktemp -d /tmp/mizuru-zip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
. "$root/bench/peer_bench.sh"
make_corpus "$corpus" "$corpus_mb"

read -r zip_s zip_cpu zip_kib < <(cd "$corpus" && measure zip -q -r -6 "$work/infozip.zip" .)
read -r our_s our_cpu our_kib < <(measure "$driver" pack "$work/mizuru.zip" "$corpus")
zip_size=$(stat -c %s "$work/infozip.zip")
our_size=$(stat -c %s "$work/mizuru.zip")

# Both extract the archive Info-ZIP made, so they do the same work; then both outputs are compared.
read -r unzip_s unzip_cpu unzip_kib < <(measure unzip -q -o "$work/infozip.zip" -d "$work/by-unzip")
read -r ourx_s ourx_cpu ourx_kib < <(measure "$driver" extract "$work/infozip.zip" "$work/by-mizuru")
diff -r "$work/by-unzip" "$work/by-mizuru" >/dev/null && same=yes || same=NO
unzip -tq "$work/mizuru.zip" >/dev/null && ours_valid=yes || ours_valid=NO

printf 'corpus: %s MB in %s files (40%% text, 40%% shared libraries, 20%% gzip files)\n' \
    "$(awk -v b="$corpus_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')" "$(find "$corpus" -type f | wc -l)"
printf '%-20s %8s %8s %9s %12s %7s %9s\n' "" "wall s" "cpu s" "MB/s cpu" "size" "ratio" "peak KiB"
row() { printf '%-20s %8s %8s %9s %12s %7s %9s\n' "$1" "$2" "$3" "$(rate "$3")" "$4" "$5" "$6"; }
row "pack: zip -6" "$zip_s" "$zip_cpu" "$zip_size" "$(pct "$zip_size")" "$zip_kib"
row "pack: libzip32j" "$our_s" "$our_cpu" "$our_size" "$(pct "$our_size")" "$our_kib"
row "extract: unzip" "$unzip_s" "$unzip_cpu" "" "" "$unzip_kib"
row "extract: libunzip32" "$ourx_s" "$ourx_cpu" "" "" "$ourx_kib"
printf 'packing speed ours/zip: %s (wall %s)   size ours/zip: %s   extraction speed ours/unzip: %s (wall %s)\n' \
    "$(ratio "$zip_cpu" "$our_cpu")" "$(ratio "$zip_s" "$our_s")" \
    "$(awk -v a="$our_size" -v b="$zip_size" 'BEGIN { printf "%.4f", a / b }')" \
    "$(ratio "$unzip_cpu" "$ourx_cpu")" "$(ratio "$unzip_s" "$ourx_s")"
printf 'extracted trees identical: %s   our archive passes unzip -t: %s\n' "$same" "$ours_valid"
