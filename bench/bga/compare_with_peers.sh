#!/bin/bash
# Packing and extraction speed, size and peak memory of the BGA engine against the gzip and
# bzip2 programs on the same files, in one run on one generated corpus (text, binaries,
# already-compressed data, one large file, many small ones):
#   .gza (level 6)  against  gzip -6 of every file,  extraction against  gunzip
#   .bza (level 9)  against  bzip2 -9 of every file, extraction against  bunzip2
# Run by hand (not a test):
#   bench/bga/compare_with_peers.sh [BUILD_DIR] [MEGABYTES]
# BUILD_DIR defaults to build/dev (cmake --build BUILD_DIR --target bga_tool); MEGABYTES
# (default 64) sizes the corpus. The engine uses every core; the peers use one. When the build
# has mizuru-arc and libbga32.so (targets mizuru_arc bga32), the same packing and extraction
# also run through them: the component lists the files, the library packs them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/dev}
megabytes=${2:-64}
tool=$build/bench/bga_tool
for t in gzip bzip2 python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "missing $tool: cmake --build $build --target bga_tool" >&2; exit 1; }
arc=$build/stage/bin/mizuru-arc
[ -x "$arc" ] && [ -e "$build/stage/lib/mizuru/libbga32.so" ] || arc=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus"

python3 - "$corpus" "$megabytes" <<'PY'
import os, random, sys, zlib
root, mb = sys.argv[1], int(sys.argv[2])
total = mb * 1024 * 1024
rng = random.Random(1)
words = [w.encode() for w in "the archive member header gzip bzip2 block data file name size time of and to in is".split()]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:n])
def binary(n):
    out = bytearray()
    i = 0
    while len(out) < n:
        out += (i & 0xFFFF).to_bytes(4, "little") + rng.choice([b"\0\0\0\0", b"\x01\0\0\0", rng.randbytes(4)]) + rng.randbytes(2) + b"\0\0"
        i += 1
    return bytes(out[:n])
def packed(n):
    out = bytearray()
    while len(out) < n:
        out += zlib.compress(rng.randbytes(1 << 16) + text(1 << 16), 9)
    return bytes(out[:n])
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
# A quarter in one large text file, the rest in files of every size.
write(os.path.join(root, "large", "big.log"), text(total // 4))
for kind, make, share, count in (("docs", text, 0.35, 60), ("bin", binary, 0.25, 20), ("media", packed, 0.10, 6), ("small", text, 0.05, 400)):
    size = int(total * share) // count
    for i in range(count):
        write(os.path.join(root, kind, f"{kind}{i:03}.dat"), make(size))
PY
total=$(du -sb "$corpus" | cut -f1)
files=$(find "$corpus" -type f | wc -l)

# run COMMAND... -> wall seconds, CPU seconds (user + system) and peak resident KiB
run() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  cpu=$(awk -F': ' '/User time|System time/ {s+=$2} END {print s}' "$log")
}
row() {  # LABEL SIZE_BYTES|-
  local size=-
  [ "$2" != - ] && size=$(python3 -c "print(f'{$2*100/$total:.2f}')")
  printf "%-34s %8.2f %8.2f %9s %8s %10s\n" "$1" "$seconds" "$cpu" "$(python3 -c "print(f'{$total/1e6/max($seconds,1e-3):.1f}')")" "$size" "$peak"
}
sizes() { find "$1" -type f -name "$2" -printf '%s\n' | awk '{s+=$1} END {print s+0}'; }
# Every file of a tree, compressed or decompressed by one peer process (xargs runs as few as it can).
peer_all() {  # DIR PATTERN COMMAND...
  local dir=$1 pattern=$2; shift 2
  (cd "$dir" && find . -type f -name "$pattern" -print0 | xargs -0 "$@")
}

echo "corpus: $total bytes in $files files; $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-34s %8s %8s %9s %8s %10s\n" step "wall s" "cpu s" "MB/s wall" "size %" "peak KiB"
declare -A wall cpus

for kind in gza bza; do
  if [ $kind = gza ]; then level=6 peer=gzip ext=gz; else level=9 peer=bzip2 ext=bz2; fi
  cp -r "$corpus" "$work/peer"
  run sh -c "cd '$work/peer' && find . -type f -print0 | xargs -0 $peer -$level"
  row "pack: $peer -$level, every file" "$(sizes "$work/peer" "*.$ext")"; wall[p$kind]=$seconds; cpus[p$kind]=$cpu

  run "$tool" pack -l$level -t1 "$work/one.$kind" "$corpus"
  row "pack: engine .$kind, 1 thread" "$(stat -c %s "$work/one.$kind")"; wall[o1$kind]=$seconds; cpus[o1$kind]=$cpu
  run "$tool" pack -l$level "$work/ours.$kind" "$corpus"
  row "pack: engine .$kind, all cores" "$(stat -c %s "$work/ours.$kind")"; wall[o$kind]=$seconds; cpus[o$kind]=$cpu
  cmp -s "$work/one.$kind" "$work/ours.$kind" || { echo "1-thread and all-core archives differ" >&2; exit 1; }
  if [ -n "$arc" ]; then
    run "$arc" pack -o r=1 -o a=1 -o jm=$level -C "$corpus" "$work/arc.$kind"
    row "pack: mizuru-arc .$kind (library)" "$(stat -c %s "$work/arc.$kind")"
  fi

  run sh -c "cd '$work/peer' && find . -type f -name '*.$ext' -print0 | xargs -0 $peer -d"
  row "extract: $peer -d, every file" -; wall[x$kind]=$seconds; cpus[x$kind]=$cpu
  run "$tool" extract -t1 "$work/ours.$kind" "$work/out1"
  row "extract: engine .$kind, 1 thread" -; wall[y1$kind]=$seconds; cpus[y1$kind]=$cpu
  run "$tool" extract "$work/ours.$kind" "$work/out"
  row "extract: engine .$kind, all cores" -; wall[y$kind]=$seconds; cpus[y$kind]=$cpu
  if [ -n "$arc" ]; then
    run "$arc" extract -o x=1 -C "$work/out-arc" "$work/arc.$kind"
    row "extract: mizuru-arc .$kind (library)" -
    diff -r "$corpus" "$work/out-arc" >/dev/null || { echo "MISMATCH after extraction through mizuru-arc ($kind)" >&2; exit 1; }
  fi
  diff -r "$corpus" "$work/out" >/dev/null && diff -r "$corpus" "$work/out1" >/dev/null && diff -r "$corpus" "$work/peer" >/dev/null \
    || { echo "MISMATCH after extraction ($kind)" >&2; exit 1; }
  rm -rf "$work/peer" "$work/out" "$work/out1" "$work/out-arc"
done
echo "all extractions are byte-identical to the corpus; load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - <<PY
def ratio(peer, ours): return peer / max(ours, 1e-3)
for kind, peer in (("gza", "gzip"), ("bza", "bzip2")):
    print(f"{kind}: pack speed engine/{peer}: {ratio(${wall[pgza]} if kind == 'gza' else ${wall[pbza]}, ${wall[ogza]} if kind == 'gza' else ${wall[obza]}):.2f}x wall (all cores), "
          f"{ratio(${cpus[pgza]} if kind == 'gza' else ${cpus[pbza]}, ${cpus[o1gza]} if kind == 'gza' else ${cpus[o1bza]}):.2f}x cpu (1 thread); "
          f"extract speed engine/{peer} -d: {ratio(${wall[xgza]} if kind == 'gza' else ${wall[xbza]}, ${wall[ygza]} if kind == 'gza' else ${wall[ybza]}):.2f}x wall (all cores), "
          f"{ratio(${cpus[xgza]} if kind == 'gza' else ${cpus[xbza]}, ${cpus[y1gza]} if kind == 'gza' else ${cpus[y1bza]}):.2f}x cpu (1 thread)")
PY
