#!/bin/bash
# Compares our LZH engine and libunlha32.so with lha (jlha-utils), lhasa and bsdtar on one
# generated corpus, in one run. Run by hand (it is not a test):
#
#   bench/lzh/compare_with_lha.sh [BUILD_DIR]     (default: build/h-lzh)
#
# Builds nothing: build the targets lzh_tool, unlha_call and unlha32 first. Prints packing
# throughput and compressed size for -lh5- and -lh7- against lha, extraction throughput
# against lhasa and bsdtar, peak memory (/usr/bin/time), and the time of one whole library
# call packing a 100 KiB file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/h-lzh}
tool=$build/bench/lzh_tool
call=$build/bench/unlha_call
library=$build/stage/lib/mizuru/libunlha32.so
for need in "$tool" "$call" "$library"; do
  [ -e "$need" ] || { echo "missing $need: build lzh_tool, unlha_call and unlha32 first" >&2; exit 2; }
done
for peer in lha lhasa bsdtar /usr/bin/time python3; do
  command -v "$peer" >/dev/null || { echo "missing $peer" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lzh-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus"

echo "== generating the corpus in $work"
python3 - "$corpus" <<'PY'
import gzip, os, random, sys
out = sys.argv[1]
rnd = random.Random(1)
words = open('/usr/share/dict/words').read().split() if os.path.exists('/usr/share/dict/words') else None
if not words:
    text = b''.join(open(os.path.join('/usr/share/common-licenses', f), 'rb').read()
                    for f in sorted(os.listdir('/usr/share/common-licenses'))
                    if os.path.isfile(os.path.join('/usr/share/common-licenses', f)))
    words = text.decode('latin-1').split()
def text(n):
    parts, size = [], 0
    while size < n:
        line = ' '.join(rnd.choice(words) for _ in range(rnd.randint(4, 14))) + '\n'
        parts.append(line); size += len(line)
    return ''.join(parts).encode()[:n]
def binaries(n):
    data = bytearray()
    for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
        for f in sorted(os.listdir(d)):
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p) and len(data) < n:
                data += open(p, 'rb').read()[: n - len(data)]
    return bytes(data)
open(os.path.join(out, 'text.txt'), 'wb').write(text(12 << 20))
open(os.path.join(out, 'binary.bin'), 'wb').write(binaries(12 << 20))
open(os.path.join(out, 'compressed.gz'), 'wb').write(gzip.compress(text(12 << 20) + binaries(4 << 20), 6)[: 6 << 20])
big = bytearray()
while len(big) < (64 << 20):
    big += text(4 << 20) + binaries(4 << 20)[rnd.randint(0, 1 << 20):]
open(os.path.join(out, 'big64.dat'), 'wb').write(bytes(big[: 64 << 20]))
for i in range(4):
    open(os.path.join(out, 'small%d.txt' % i), 'wb').write(text(100 << 10))
PY
files=(text.txt binary.bin compressed.gz big64.dat small0.txt small1.txt small2.txt small3.txt)
total=$(cd "$corpus" && cat "${files[@]}" | wc -c)
echo "corpus: ${#files[@]} files, $total bytes"

# Runs a command, prints "seconds peak-KiB".
measure() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
rate() { python3 -c "import sys; print('%.1f' % ($total / 1e6 / max(float(sys.argv[1]), 1e-3)))" "$1"; }

echo
echo "== packing (whole corpus into one archive)"
printf "%-8s %-6s %9s %8s %12s %7s %10s\n" tool method seconds MB/s bytes ratio peak-KiB
for method in 5 7; do
  read -r ours_s ours_kb < <(cd "$corpus" && measure "$tool" pack -lh$method "$work/ours$method.lzh" "${files[@]}")
  read -r lha_s lha_kb < <(cd "$corpus" && measure jlha a2o$method "$work/lha$method.lzh" "${files[@]}")
  ours_size=$(stat -c %s "$work/ours$method.lzh"); lha_size=$(stat -c %s "$work/lha$method.lzh")
  printf "%-8s %-6s %9s %8s %12s %6.1f%% %10s\n" ours -lh$method- "$ours_s" "$(rate "$ours_s")" "$ours_size" \
    "$(python3 -c "print($ours_size*100/$total)")" "$ours_kb"
  printf "%-8s %-6s %9s %8s %12s %6.1f%% %10s\n" lha -lh$method- "$lha_s" "$(rate "$lha_s")" "$lha_size" \
    "$(python3 -c "print($lha_size*100/$total)")" "$lha_kb"
  python3 -c "print('  -lh$method-: ours packs %.2fx as fast as lha; size ours/lha = %.4f' % ($lha_s/max($ours_s,1e-3), $ours_size/$lha_size))"
  "$tool" test "$work/ours$method.lzh" >/dev/null && lhasa t "$work/ours$method.lzh" >/dev/null \
    || { echo "our -lh$method- archive does not test clean" >&2; exit 1; }
done

echo
echo "== extracting (the -lh5- archive written by lha, then ours)"
printf "%-8s %-10s %9s %8s %10s\n" tool archive seconds MB/s peak-KiB
for archive in lha5 ours5 ours7; do
  for who in ours lhasa bsdtar; do
    out=$work/x-$who-$archive; rm -rf "$out"; mkdir -p "$out"
    case $who in
      ours) read -r s kb < <(measure "$tool" extract "$work/$archive.lzh" "$out") ;;
      lhasa) read -r s kb < <(cd "$out" && measure lhasa xq "$work/$archive.lzh") ;;
      bsdtar) read -r s kb < <(measure bsdtar -xf "$work/$archive.lzh" -C "$out") ;;
    esac
    printf "%-8s %-10s %9s %8s %10s\n" "$who" "$archive" "$s" "$(rate "$s")" "$kb"
    cmp -s "$out/big64.dat" "$corpus/big64.dat" || { echo "$who extracted big64.dat wrongly" >&2; exit 1; }
    rm -rf "$out"
  done
done

echo
echo "== one library call packing a 100 KiB file (u -+ -a1 -p1, as the drop window sends it)"
one=$work/one; mkdir -p "$one"; cp "$corpus/small0.txt" "$one/memo.txt"
"$call" "$library" 20 "$one/memo.lzh" "u -+ -a1 -p1  \"$one/memo.lzh\" \"$one/\" \"memo.txt\" "
