#!/usr/bin/env bash
# Regenerates the seed corpora in corpus/<target>/ with the peer tools (jlha, arj, gzip, bzip2,
# zip, bsdtar, gcab, tar, xz, compress): a few small archives per format, each member a few
# hundred bytes, so a fuzz run starts from well-formed headers and streams of every kind. No
# tool here writes LZX cabinets or RAR archives: the LZX seed is made as the CAB tests make
# theirs (one LZX "uncompressed" block), the RAR seeds are the smallest of libarchive's fixtures
# in tests/unrar32/fixtures (their README names source and licence).
# The files are replaced; inputs in regressions/ are never touched.
#
#   fuzz/make-corpus.sh [TARGET...]      (default: every target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files the archives hold: short text, text that repeats, a few random bytes, one in a
# directory, all with one fixed time so that the seeds come out the same every time.
make_files() {
  mkdir -p "$work/files/dir"
  cd "$work/files"
  printf 'Hello, fuzzer. This line is here once.\n' > short.txt
  for i in $(seq 1 40); do printf 'line %02d of the archive header member window\n' $((i % 7)); done > repeats.txt
  python3 -c 'import random, sys; random.seed(19); sys.stdout.buffer.write(random.randbytes(300))' > random.bin
  printf 'in a directory\n' > dir/inner.txt
  find . -exec touch -h -d '2024-01-02 03:04:05' {} +
}

fresh() {  # TARGET: empties corpus/TARGET and prints its path
  rm -rf "${here:?}/corpus/$1"
  mkdir -p "$here/corpus/$1"
  echo "$here/corpus/$1"
}

lzh_archive() {
  local out; out=$(fresh lzh_archive)
  cd "$work/files"
  for level in 0 1 2; do
    for method in 5 6 7; do
      jlha "a${level}o${method}q" "$out/level${level}-lh${method}.lzh" short.txt repeats.txt dir/inner.txt > /dev/null
    done
    jlha "a${level}zq" "$out/level${level}-stored.lzh" short.txt random.bin > /dev/null
  done
  printf '\0' > "$out/empty.lzh"
}

# Raw streams for lzh_decoders: one byte for the method (0 -lh0-, 3 -lh5-, 4 -lh6-, 5 -lh7-;
# fuzz/lzh_decoders.cpp has the list), three bytes of original size, then the member's data
# as it stands in a level-2 archive made by jlha.
lzh_decoders() {
  local out; out=$(fresh lzh_decoders)
  cd "$work/files"
  for method in 5 6 7 z; do
    rm -f "$work/raw.lzh"
    if [[ $method == z ]]; then jlha a2zq "$work/raw.lzh" repeats.txt > /dev/null
    else jlha "a2o${method}q" "$work/raw.lzh" repeats.txt > /dev/null; fi
    python3 - "$work/raw.lzh" "$out/lh$method.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
header = struct.unpack_from('<H', data, 0)[0]
method = data[2:7].decode()
packed, original = struct.unpack_from('<II', data, 7)
index = {'-lh0-': 0, '-lh5-': 3, '-lh6-': 4, '-lh7-': 5}[method]
stream = data[header:header + packed]
open(sys.argv[2], 'wb').write(bytes([index]) + original.to_bytes(3, 'little') + stream)
PY
  done
}

arj_archive() {
  local out; out=$(fresh arj_archive)
  cd "$work/files"
  for method in 0 1 2 3 4; do
    arj a -y -i -m"$method" "$out/m$method.arj" short.txt repeats.txt > /dev/null
  done
  arj a -y -i -r "$out/tree.arj" short.txt dir > /dev/null
  arj a -y -i -gsecret "$out/garbled.arj" short.txt > /dev/null
}

bga_archive() {
  local out; out=$(fresh bga_archive)
  local assemble=$here/../tests/bga/assemble_member.sh
  cd "$work/files"
  { "$assemble" GZIP 0 32 gzip '' 'short.txt' short.txt
    "$assemble" GZIP 0 32 gzip 'dir\\' 'inner.txt' dir/inner.txt; } > "$out/gzip.gza"
  { "$assemble" 'BZ2\0' 0 32 bzip2 '' 'repeats.txt' repeats.txt
    "$assemble" 'BZ2\0' 0 16 none 'dir\\' '' /dev/null; } > "$out/bzip2.bza"
  "$assemble" GZIP 2 32 raw '' 'random.bin' random.bin > "$out/stored.gza"
}

command_text() {
  local out; out=$(fresh command_text)
  # One byte for the syntax (0 LHA-like, 1 CAB-like, 2 ZIP-like), the text, NUL, the response file.
  printf '\0x -a1 -r2 -jx*.bak -jo20240101 -w/tmp/out/ "my archive.lzh" base/ a.txt "b c.txt" @r\0one.txt\r\n"two words.txt"\n\nthree\n' > "$out/lha.txt"
  printf '\1-a -r -m1 -i "x.cab" dir/ -notaswitch @r\0"name with spaces"\n' > "$out/cab.txt"
  printf '\2-9 -r -FF --i -j "x.zip" "" "" a\0' > "$out/zip.txt"
  printf '\0u -+ -gm1 "unclosed\0' > "$out/unclosed.txt"
}

zip_archive() {
  local out; out=$(fresh zip_archive)
  cd "$work/files"
  zip -q -X "$out/deflate.zip" short.txt repeats.txt dir/inner.txt
  zip -q -X -0 "$out/stored.zip" short.txt random.bin
  zip -q -X -Z bzip2 "$out/bzip2.zip" repeats.txt
  bsdtar --format zip -cf "$out/descriptors.zip" short.txt repeats.txt  # data descriptors
  zip -q -X "$out/zip64-stdin.zip" - < repeats.txt                      # Zip64 extra fields
}

cab_archive() {
  local out; out=$(fresh cab_archive)
  cd "$work/files"
  gcab -c "$out/stored.cab" short.txt random.bin
  gcab -c -z "$out/mszip.cab" short.txt repeats.txt dir/inner.txt
  python3 - "$out/lzx.cab" short.txt repeats.txt <<'PY'
import struct, sys
files = [(name, open(name, 'rb').read()) for name in sys.argv[2:]]
data = b''.join(content for _, content in files)
size = len(data)
# One LZX "uncompressed" block (window 2^15): header bits 0 | 011 | 24-bit size | padding,
# R0-R2 = 1, then the bytes; the stream padded to an even length.
bits = (3 << 28) | ((size >> 8) << 12) | ((size & 0xFF) << 4)
stream = struct.pack('<HHIII', bits >> 16, bits & 0xFFFF, 1, 1, 1) + data + (b'\0' if size % 2 else b'')
table, offset = b'', 0
for name, content in files:
    table += struct.pack('<IIHHHH', len(content), offset, 0, (44 << 9) | (5 << 5) | 17, 12 << 11, 0x20) + name.encode() + b'\0'
    offset += len(content)
block = struct.pack('<IHH', 0, len(stream), size) + stream
data_offset = 36 + 8 + len(table)
header = b'MSCF' + struct.pack('<IIIIIBBHHHHH', 0, data_offset + len(block), 0, 44, 0, 3, 1, 1, len(files), 0, 0, 0)
folder = struct.pack('<IHH', data_offset, 1, 0x0F03)
open(sys.argv[1], 'wb').write(header + folder + table + block)
PY
}

tar_archive() {
  local out; out=$(fresh tar_archive)
  cd "$work/files"
  tar --format=ustar --owner=0 --group=0 -b1 -cf "$out/ustar.tar" short.txt dir
  tar --format=gnu --owner=0 --group=0 -czf "$out/gnu.tar.gz" short.txt repeats.txt
  bsdtar --format pax -cjf "$out/pax.tar.bz2" repeats.txt random.bin
  bsdtar --format ustar -cZf "$out/ustar.tar.Z" short.txt
  tar --owner=0 --group=0 -cJf "$out/xz.tar.xz" short.txt
  gzip -9nc repeats.txt > "$out/lone.gz"
  ln -s short.txt link.txt && tar --format=gnu --owner=0 --group=0 -b1 -cf "$out/link.tar" short.txt link.txt
  rm link.txt
}

rar_archive() {
  local out; out=$(fresh rar_archive)
  local fixtures=$here/../tests/unrar32/fixtures
  cp "$fixtures/rar.rar" "$fixtures/rar5_compressed.rar" "$fixtures/rar4_encrypted.rar" \
     "$fixtures/rar5_encrypted.rar" "$fixtures/rar3-solid.rar" "$fixtures/rar5-dups.rar" \
     "$fixtures/rar202-comment-nopsw.rar" "$out/"
}

all=(lzh_archive lzh_decoders arj_archive bga_archive command_text zip_archive cab_archive tar_archive rar_archive)
make_files
for target in "${@:-${all[@]}}"; do
  "$target"
  echo "corpus/$target: $(ls "$here/corpus/$target" | wc -l) files, $(du -sh "$here/corpus/$target" | cut -f1)"
done
