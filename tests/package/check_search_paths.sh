#!/usr/bin/env bash
# Every program and shared library under a tree finds our libraries only by paths relative to
# itself: each entry of its RUNPATH begins with $ORIGIN. An empty entry would make the dynamic
# loader look in the current directory, where anyone may have put a libc.so.6.
set -euo pipefail
tree=$1
checked=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'^\x7fELF' || continue
  checked=$((checked + 1))
  runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [[ -z $runpath ]] && continue
  IFS=: read -ra entries <<< "$runpath:"
  for entry in "${entries[@]}"; do
    [[ $entry == '$ORIGIN'* ]] || { echo "$file: search path '$runpath' has the entry '$entry'"; exit 1; }
  done
done < <(find "$tree" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
(( checked > 0 )) || { echo "no program or library found under $tree"; exit 1; }
echo "$checked programs and libraries checked"
