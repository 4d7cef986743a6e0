#!/bin/bash
# Writes one BGA member to standard output, built by hand from the documented header layout
# (not by the engine), its data made by the gzip and bzip2 programs:
#
#   assemble_member.sh TAG ARC_TYPE ATTRIBUTES PAYLOAD DIR_NAME FILE_NAME DATA_FILE
#
# TAG        the 4 method bytes as a printf format: GZIP, 'BZ2\0', or anything else
# ARC_TYPE   0, 1 or 2 (little-endian 16 bits)
# ATTRIBUTES the MS-DOS attribute byte, decimal
# PAYLOAD    gzip (gzip -6 -n), gzip-named (gzip keeping name and time in its header),
#            bzip2 (bzip2 -9), raw (the file's bytes), none (no data, sizes 0)
# DIR_NAME, FILE_NAME   printf formats for the name bytes (\xHH for Shift_JIS and such)
#
# Optional environment: HEADER_TYPE (default 0), DOS_DATE, DOS_TIME, and COMPRESSED_DELTA,
# ORIGINAL_DELTA, CHECKSUM_DELTA added to those fields (to make lying headers).
set -euo pipefail
[ $# -eq 7 ] || { echo "usage: $0 TAG ARC_TYPE ATTRIBUTES PAYLOAD DIR_NAME FILE_NAME DATA_FILE" >&2; exit 2; }
tag=$1 arc_type=$2 attributes=$3 payload=$4 dir_name=$5 file_name=$6 data=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $payload in
  gzip) gzip -6 -n -c < "$data" > "$work/payload" ;;
  gzip-named) cp "$data" "$work/input.txt"; gzip -6 -c "$work/input.txt" > "$work/payload" ;;
  bzip2) bzip2 -9 -c < "$data" > "$work/payload" ;;
  raw) cat "$data" > "$work/payload" ;;
  none) : > "$work/payload" ;;
  *) echo "unknown payload $payload" >&2; exit 2 ;;
esac
size() { stat -c %s "$1"; }
original=$(size "$data")
[ "$payload" = none ] && original=0
compressed=$(size "$work/payload")
original=$((original + ${ORIGINAL_DELTA:-0}))
compressed=$((compressed + ${COMPRESSED_DELTA:-0}))

printf "$dir_name" > "$work/dir"
printf "$file_name" > "$work/file"

# Little-endian fields, appended to $fields as printf escapes (no subshells: forks are slow).
fields=""
le() {  # VALUE BYTES
  local i byte
  for ((i = 0; i < $2; i++)); do
    printf -v byte '\\x%02x' $((($1 >> (8 * i)) & 255))
    fields+=$byte
  done
}
le "$compressed" 4; le "$original" 4; le "${DOS_DATE:-22881}" 2; le "${DOS_TIME:-25600}" 2
le "$attributes" 1; le "${HEADER_TYPE:-0}" 1; le "$arc_type" 2
le "$(size "$work/dir")" 2; le "$(size "$work/file")" 2

# Bytes 4..27 of the header, then the names.
{
  printf "$tag" | head -c 4
  printf "$fields"
  cat "$work/dir" "$work/file"
} > "$work/body"

# The checksum: every byte after it, names included, taken as a signed char (od -t d1).
sum=$(od -An -v -t d1 "$work/body" | awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s + 0 }')
sum=$(((sum + ${CHECKSUM_DELTA:-0}) & 0xFFFFFFFF))

fields=""
le "$sum" 4
printf "$fields"
cat "$work/body" "$work/payload"
