#!/usr/bin/env bash
# Checks that every C and C++ file of the tree follows .clang-format (the nearest one above it):
#
#   scripts/format.sh          lists the files that do not, and fails if any
#   scripts/format.sh --fix    formats them in place
#
# Layouts differ between clang-format versions, so the one Debian 12 ships (14) is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(command -v clang-format-14 || command -v clang-format || true)
[[ -n $tool ]] || { echo "clang-format is not installed (scripts/setup.sh installs it)"; exit 1; }
cd "$root"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
else
  mapfile -d '' files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0)
fi
if [[ ${1:-} == --fix ]]; then
  "$tool" -i -- "${files[@]}"
  exit 0
fi
# One run over every file; its complaints name the files ("FILE:LINE:COL: error: ...").
status=0
report=$("$tool" --dry-run -Werror -- "${files[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<< "$report" | sort -u)
if (( ${#unformatted[@]} > 0 )); then
  printf 'not laid out as .clang-format says (scripts/format.sh --fix formats them):\n'
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
(( status == 0 )) || { printf '%s\n' "$report"; exit 1; }
echo "${#files[@]} files follow .clang-format"
