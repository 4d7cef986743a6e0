#!/bin/bash
# Packing and extraction speed, size and peak memory of the CAB engine against gcab (packing,
# `gcab -c -z`) and cabextract (extraction), in one run on one generated corpus: text, binaries
# and already-compressed data. Run by hand (not a test):
#   bench/cab/compare_with_peers.sh [BUILD_DIR] [MEGABYTES]
# BUILD_DIR defaults to build/h-cab (cab_tool is built there when MIZURU_BUILD_BENCH is on:
# cmake --build BUILD_DIR --target cab_tool); MEGABYTES (default 48) sizes the corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/h-cab}
megabytes=${2:-48}
tool=$build/bench/cab_tool
for t in gcab cabextract python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "missing $tool: cmake --build $build --target cab_tool" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus"

# A third each of text, binaries and already-compressed data.
python3 - "$corpus" "$megabytes" <<'PY'
import os, random, sys, zlib
root, mb = sys.argv[1], int(sys.argv[2])
third = mb * 1024 * 1024 // 3
rng = random.Random(1)
words = [w.encode() for w in "the cabinet folder member data block window deflate archive file name size time of and to in is".split()]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:n])
def binary(n):
    # structured binary: little-endian records with small, repeating fields
    out = bytearray()
    i = 0
    while len(out) < n:
        out += (i & 0xFFFF).to_bytes(4, "little") + rng.choice([b"\0\0\0\0", b"\x01\0\0\0", bytes(rng.randrange(256) for _ in range(4))]) + rng.randbytes(2) + b"\0\0"
        i += 1
    return bytes(out[:n])
def packed(n):
    out = bytearray()
    while len(out) < n:
        out += zlib.compress(rng.randbytes(1 << 16) + text(1 << 16), 9)
    return bytes(out[:n])
os.makedirs(os.path.join(root, "docs"), exist_ok=True)
os.makedirs(os.path.join(root, "bin"), exist_ok=True)
os.makedirs(os.path.join(root, "media"), exist_ok=True)
for kind, make, count in (("docs", text, 40), ("bin", binary, 12), ("media", packed, 6)):
    size = third // count
    for i in range(count):
        with open(os.path.join(root, kind, f"{kind}{i:03}.dat"), "wb") as f:
            f.write(make(size))
PY
total=$(du -sb "$corpus" | cut -f1)

# run NAME COMMAND... -> seconds and peak resident KiB in $seconds / $peak
run() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  cpu=$(awk -F': ' '/User time|System time/ {s+=$2} END {print s}' "$log")
}
rate() { python3 -c "print(f'{$total/1e6/max($1,1e-3):.1f}')"; }

echo "corpus: $total bytes (text, binaries, compressed data; $megabytes MiB requested)"
# The machine may be shared: CPU seconds (user + system) are the fairer measure of speed.
printf "%-28s %10s %8s %10s %10s %12s\n" step seconds "cpu s" "MB/s cpu" "size %" "peak KiB"

pushd "$corpus" >/dev/null
run gcab -c -z "$work/gcab.cab" $(find . -type f | sed 's|^\./||' | sort)
popd >/dev/null
gcab_s=$seconds; gcab_cpu=$cpu; gcab_peak=$peak; gcab_size=$(stat -c %s "$work/gcab.cab")
printf "%-28s %10.2f %8.2f %10s %10.1f %12s\n" "pack: gcab -c -z" "$gcab_s" "$gcab_cpu" "$(rate $gcab_cpu)" "$(python3 -c "print($gcab_size*100/$total)")" "$gcab_peak"

run "$tool" pack "$work/ours.cab" "$corpus"
ours_s=$seconds; ours_cpu=$cpu; ours_peak=$peak; ours_size=$(stat -c %s "$work/ours.cab")
printf "%-28s %10.2f %8.2f %10s %10.1f %12s\n" "pack: mizuru cab engine" "$ours_s" "$ours_cpu" "$(rate $ours_cpu)" "$(python3 -c "print($ours_size*100/$total)")" "$ours_peak"

run cabextract -q -d "$work/by-cabextract" "$work/ours.cab"
cx_s=$seconds; cx_cpu=$cpu; cx_peak=$peak
printf "%-28s %10.2f %8.2f %10s %10s %12s\n" "extract: cabextract" "$cx_s" "$cx_cpu" "$(rate $cx_cpu)" "-" "$cx_peak"

run "$tool" extract "$work/ours.cab" "$work/by-ours"
ex_s=$seconds; ex_cpu=$cpu; ex_peak=$peak
printf "%-28s %10.2f %8.2f %10s %10s %12s\n" "extract: mizuru cab engine" "$ex_s" "$ex_cpu" "$(rate $ex_cpu)" "-" "$ex_peak"

diff -r "$corpus" "$work/by-ours" >/dev/null && diff -r "$corpus" "$work/by-cabextract" >/dev/null \
  && echo "both extractions are byte-identical to the corpus" || { echo "MISMATCH after extraction" >&2; exit 1; }
python3 - <<PY
print(f"packing speed ours/gcab: {$gcab_cpu/max($ours_cpu,1e-3):.2f}x by CPU time, {$gcab_s/max($ours_s,1e-3):.2f}x by wall time; size ours/gcab: {$ours_size/$gcab_size:.4f}")
print(f"extraction speed ours/cabextract: {$cx_cpu/max($ex_cpu,1e-3):.2f}x by CPU time, {$cx_s/max($ex_s,1e-3):.2f}x by wall time")
PY
