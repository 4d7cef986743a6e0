#!/bin/bash
# Compares extraction by our ARJ engine (arj_tool) and through our library (mizuru-arc extract,
# which adds safe paths, temporary files, times and modes) with `arj x` and `7z x` on one corpus
# packed by `arj -m1` (and by `-m4`), in one run. Run by hand (it is not a test):
#
#   bench/arj/compare_with_arj.sh [BUILD_DIR] [RUNS]     (defaults: build/dev, 3)
#
# Builds nothing: build the targets arj_tool, mizuru_arc and unarj32j first. For each archive
# and tool it prints the best wall time of RUNS runs, the throughput in MB of extracted data per
# second, the user and system time and the peak resident memory (GNU time), then the ratio of
# the peers' time to ours. The same for testing without writing (arj t, 7z t, arj_tool test).
# Last, the time our search for a main header takes through 64 MiB of near-headers (a hostile
# file). The load average is printed before and after: the figures mean little on a busy
# machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/dev}
runs=${2:-3}
tool=$build/bench/arj_tool
arc=$build/stage/bin/mizuru-arc
[ -x "$tool" ] || { echo "missing $tool: build arj_tool first" >&2; exit 2; }
[ -x "$arc" ] || { echo "missing $arc: build mizuru_arc and unarj32j first" >&2; exit 2; }
for peer in arj 7z /usr/bin/time python3; do
  command -v "$peer" >/dev/null || { echo "missing $peer" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/arj-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
python3 "$here/make_corpus.py" "$corpus"
total=$(du -sb --apparent-size "$corpus" | cut -f1)
echo "corpus: $(find "$corpus" -type f | wc -l) files, $total bytes"

for method in 1 4; do
  (cd "$corpus" && arj a -y -i -r -m$method "$work/corpus$method.arj" '*' >/dev/null)
  echo "arj -m$method: $(stat -c %s "$work/corpus$method.arj") bytes"
done

# Runs a command RUNS times; prints the best "wall user system peak-KiB".
best() {
  local line best_line="" best_wall=""
  for _ in $(seq "$runs"); do
    [ -n "${prepare:-}" ] && eval "$prepare"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    line=$(cat "$work/time")
    if [ -z "$best_wall" ] || python3 -c "import sys; sys.exit(0 if float('${line%% *}') < float('$best_wall') else 1)"; then
      best_wall=${line%% *}; best_line=$line
    fi
  done
  echo "$best_line"
}
rate() { python3 -c "import sys; print('%.1f' % ($total / 1e6 / max(float(sys.argv[1]), 1e-3)))" "$1"; }

for method in 1 4; do
  archive=$work/corpus$method.arj
  echo
  echo "== extracting the arj -m$method archive (best of $runs)"
  printf "%-6s %8s %8s %8s %8s %10s\n" tool seconds MB/s user system peak-KiB
  declare -A wall=()
  for who in ours lib arj 7z; do
    out=$work/x-$who
    prepare="rm -rf '$out'; mkdir -p '$out'"
    case $who in
      ours) read -r s u y kb < <(best "$tool" extract "$archive" "$out") ;;
      lib) read -r s u y kb < <(best "$arc" extract -C "$out" "$archive") ;;
      arj) read -r s u y kb < <(best arj x -y -i "$archive" "$out/") ;;
      7z) read -r s u y kb < <(best 7z x -y -o"$out" "$archive") ;;
    esac
    unset prepare
    wall[$who]=$s
    printf "%-6s %8s %8s %8s %8s %10s\n" "$who" "$s" "$(rate "$s")" "$u" "$y" "$kb"
    diff -rq "$out" "$corpus" >/dev/null || { echo "$who extracted something else than the corpus" >&2; exit 1; }
    rm -rf "$out"
  done
  python3 -c "print('  ours is %.2fx as fast as arj x, %.2fx as fast as 7z x' % (${wall[arj]}/max(${wall[ours]},1e-3), ${wall[7z]}/max(${wall[ours]},1e-3)))"
  python3 -c "print('  through the library (mizuru-arc): %.2fx as fast as arj x, %.2fx as fast as 7z x' % (${wall[arj]}/max(${wall[lib]},1e-3), ${wall[7z]}/max(${wall[lib]},1e-3)))"

  echo "== testing the arj -m$method archive without writing (best of $runs)"
  for who in ours arj 7z; do
    case $who in
      ours) read -r s u y kb < <(best "$tool" test "$archive") ;;
      arj) read -r s u y kb < <(best arj t -y -i "$archive") ;;
      7z) read -r s u y kb < <(best 7z t "$archive") ;;
    esac
    wall[$who]=$s
    printf "%-6s %8s %8s %8s %8s %10s\n" "$who" "$s" "$(rate "$s")" "$u" "$y" "$kb"
  done
  python3 -c "print('  ours is %.2fx as fast as arj t, %.2fx as fast as 7z t' % (${wall[arj]}/max(${wall[ours]},1e-3), ${wall[7z]}/max(${wall[ours]},1e-3)))"
done

echo
echo "== searching 64 MiB of near-headers for a main header"
python3 -c "
import sys
near = bytes([0x60, 0xEA, 0x02, 0x0A, 0x1E, 0x41, 0x42, 0x43])  # id, size 2562, main-header type
open(sys.argv[1], 'wb').write(near * ((64 << 20) // len(near)))" "$work/near.bin"
/usr/bin/time -f "%e s, %M KiB" "$tool" list "$work/near.bin" 2>&1 | tail -1
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
