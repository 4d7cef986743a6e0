# What the benchmarks against peer tools share (sourced, not run): the generated corpus, the
# measuring of one command and the arithmetic of the figures. Needs `work` (a scratch directory)
# set by the caller.

# make_corpus DIR MEGABYTES: 40% text (headers, Perl, licences), 40% shared libraries, 20%
# gzip files, copied from this machine with their paths; the page cache is warmed afterwards so
# every contender reads alike. Sets corpus_bytes.
make_corpus() {
    local corpus=$1 megabytes=$2 mb=$((1024 * 1024))
    mkdir -p "$corpus/text" "$corpus/binary" "$corpus/compressed"
    _fill "$corpus/text" $((megabytes * mb * 40 / 100)) /usr/include /usr/share/perl /usr/share/common-licenses
    _fill "$corpus/binary" $((megabytes * mb * 40 / 100)) /usr/lib/x86_64-linux-gnu -name '*.so*'
    _fill "$corpus/compressed" $((megabytes * mb * 20 / 100)) /usr/share/doc /usr/share/man -name '*.gz'
    corpus_bytes=$(du -sb "$corpus" | cut -f1)
    cat $(find "$corpus" -type f) >/dev/null
}

# Copies files found by `find ARGS` into DIR until LIMIT bytes, keeping their paths.
_fill() {
    local dir=$1 limit=$2; shift 2
    find "$@" -type f -readable -printf '%s\t%p\n' 2>/dev/null | sort -t$'\t' -k2 |
        awk -F'\t' -v limit="$limit" '{ if (total + $1 <= limit) { total += $1; print $2 } }' >"$work/list"
    tar -cf - -T "$work/list" 2>/dev/null | tar -xf - -C "$dir"
}

# Runs a command under /usr/bin/time; prints "wall_seconds cpu_seconds peak_kib". CPU time
# (user + system, children included) is the steadier figure on a shared machine.
measure() {
    local log=$work/time.log
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/stderr.log" || { cat "$work/stderr.log" >&2; return 1; }
    local elapsed peak user sys
    elapsed=$(grep 'Elapsed (wall clock)' "$log" | awk '{print $NF}')
    user=$(grep 'User time' "$log" | awk '{print $NF}')
    sys=$(grep 'System time' "$log" | awk '{print $NF}')
    peak=$(grep 'Maximum resident set size' "$log" | awk '{print $NF}')
    # h:mm:ss or m:ss.ss to seconds
    echo "$elapsed" | awk -F: -v peak="$peak" -v cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}')" \
        '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f %.2f %d\n", s, cpu, peak }'
}

# Throughput in MB/s of the corpus in SECONDS; SIZE as a share of the corpus; A / B.
rate() { awk -v b="$corpus_bytes" -v s="$1" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
pct() { awk -v a="$1" -v b="$corpus_bytes" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
