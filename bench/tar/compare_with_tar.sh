#!/usr/bin/env bash
# Packing (c -z) and extracting speed, size and peak memory of the tar library, through
# mizuru-arc and the component as a user meets it, against GNU tar (tar czf / tar xzf), pigz
# and bsdtar, in one run on one generated corpus (text, shared libraries, gzip files).
# Run by hand, not part of the tests:
#   bench/tar/compare_with_tar.sh [BUILD_DIR] [CORPUS_MB]
# or: cmake --build BUILD_DIR --target bench_tar
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/dev}
corpus_mb=${2:-120}
cmake --build "$build" --target mizuru_arc tar32 -j2 >/dev/null
arc=$build/stage/bin/mizuru-arc
for tool in tar bsdtar pigz /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/mizuru-tar-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
. "$root/bench/peer_bench.sh"
make_corpus "$corpus" "$corpus_mb"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

read -r gnu_s gnu_cpu gnu_kib < <(cd "$corpus" && measure tar -czf "$work/gnu.tgz" .)
read -r pigz_s pigz_cpu pigz_kib < <(cd "$corpus" && measure tar -I pigz -cf "$work/pigz.tgz" .)
read -r our_s our_cpu our_kib < <(measure "$arc" pack -o r=1 -o a=1 -C "$corpus" "$work/ours.tgz")
gnu_size=$(stat -c %s "$work/gnu.tgz")
pigz_size=$(stat -c %s "$work/pigz.tgz")
our_size=$(stat -c %s "$work/ours.tgz")

# All three extract the archive GNU tar made, so they do the same work; then the trees are compared.
mkdir -p "$work/by-tar" "$work/by-bsdtar" "$work/by-mizuru"
read -r tarx_s tarx_cpu tarx_kib < <(measure tar -xzf "$work/gnu.tgz" -C "$work/by-tar")
read -r bsdx_s bsdx_cpu bsdx_kib < <(measure bsdtar -xf "$work/gnu.tgz" -C "$work/by-bsdtar")
read -r ourx_s ourx_cpu ourx_kib < <(measure "$arc" extract -C "$work/by-mizuru" "$work/gnu.tgz")
diff -r "$work/by-tar" "$work/by-mizuru" >/dev/null && same=yes || same=NO
diff -r <(tar -tzf "$work/gnu.tgz" | sed 's|^\./||' | grep -v -e '/$' -e '^$' | sort) \
        <(tar -tzf "$work/ours.tgz" | sort) >/dev/null && ours_valid=yes || ours_valid=NO

printf 'corpus: %s MB in %s files (40%% text, 40%% shared libraries, 20%% gzip files); load before: %s\n' \
    "$(awk -v b="$corpus_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')" "$(find "$corpus" -type f | wc -l)" \
    "$load_before"
printf '%-22s %8s %9s %8s %9s %12s %7s %9s\n' "" "wall s" "MB/s wall" "cpu s" "MB/s cpu" "size" "ratio" "peak KiB"
row() { printf '%-22s %8s %9s %8s %9s %12s %7s %9s\n' "$1" "$2" "$(rate "$2")" "$3" "$(rate "$3")" "$4" "$5" "$6"; }
row "c: tar czf" "$gnu_s" "$gnu_cpu" "$gnu_size" "$(pct "$gnu_size")" "$gnu_kib"
row "c: tar -I pigz" "$pigz_s" "$pigz_cpu" "$pigz_size" "$(pct "$pigz_size")" "$pigz_kib"
row "c -z: libtar32" "$our_s" "$our_cpu" "$our_size" "$(pct "$our_size")" "$our_kib"
row "x: tar xzf" "$tarx_s" "$tarx_cpu" "" "" "$tarx_kib"
row "x: bsdtar -x" "$bsdx_s" "$bsdx_cpu" "" "" "$bsdx_kib"
row "x: libtar32" "$ourx_s" "$ourx_cpu" "" "" "$ourx_kib"
printf 'packing speed ours/tar czf: wall %s, cpu %s   size ours/tar czf: %s   ours/pigz wall: %s\n' \
    "$(ratio "$gnu_s" "$our_s")" "$(ratio "$gnu_cpu" "$our_cpu")" \
    "$(awk -v a="$our_size" -v b="$gnu_size" 'BEGIN { printf "%.4f", a / b }')" "$(ratio "$pigz_s" "$our_s")"
printf 'extraction speed ours/tar xzf: wall %s, cpu %s   ours/bsdtar: wall %s, cpu %s\n' \
    "$(ratio "$tarx_s" "$ourx_s")" "$(ratio "$tarx_cpu" "$ourx_cpu")" "$(ratio "$bsdx_s" "$ourx_s")" "$(ratio "$bsdx_cpu" "$ourx_cpu")"
printf 'extracted trees identical: %s   our archive lists the corpus with tar -tzf: %s   load after: %s\n' \
    "$same" "$ours_valid" "$(cut -d' ' -f1-3 /proc/loadavg)"
