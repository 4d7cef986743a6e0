#!/usr/bin/env bash
# Every archiver library in a directory exports its C entries (names that begin with an
# upper-case letter) and nothing else. The compression code linked into the libraries (zlib,
# libdeflate) must stay inside: a library that exported "inflate" or "deflate" could have
# another library's calls bound to its copy.
set -euo pipefail
directory=$1
checked=0
for library in "$directory"/*.so; do
  [[ -e $library ]] || continue
  checked=$((checked + 1))
  # Defined global or weak symbols of the dynamic table, by name.
  stray=$(readelf --dyn-syms --wide "$library" |
    awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 !~ /^[A-Z]/ { print $8 }')
  [[ -z $stray ]] || { echo "$library exports more than its entries:"; echo "$stray"; exit 1; }
done
(( checked > 0 )) || { echo "no archiver library found in $directory"; exit 1; }
echo "$checked archiver libraries checked"
