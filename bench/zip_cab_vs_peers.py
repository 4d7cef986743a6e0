#!/usr/bin/env python3
"""ZIP and CAB against the tools a user would take instead, side by side in one run.

Packs and extracts one generated corpus with `mizuru-arc` (the archive component over our
ZIP and CAB libraries) and with zip -6 / unzip and gcab -c -z / cabextract, and prints one
table: speed, size and peak memory of each, and the ratio peer time / our time (above 1: we
are faster). Run by hand, not a test:

    bench/zip_cab_vs_peers.py [--build build/dev] [--runs 5] [--calls 30] [--only zip|cab]

Each job runs `--runs` times, ours and the peer's alternating, and the medians of the wall
times are compared, so that load from other work on the machine falls on both alike; the CPU
seconds (user + system) are printed too. A single call (packing one 100 KiB file, as the drop
window does) runs `--calls` times the same way. Every archive made is checked by a peer and
every extraction compared with the corpus.
"""
import argparse
import gzip
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_corpus(directory):
    """The mixed corpus (text, binaries, compressed data, small files) and one 64 MiB file."""
    rnd = random.Random(1)
    words = None
    if os.path.exists('/usr/share/dict/words'):
        words = open('/usr/share/dict/words').read().split()
    if not words:
        licences = '/usr/share/common-licenses'
        text = b''.join(open(os.path.join(licences, f), 'rb').read() for f in sorted(os.listdir(licences))
                        if os.path.isfile(os.path.join(licences, f)))
        words = text.decode('latin-1').split()

    def text(n):
        parts, size = [], 0
        while size < n:
            line = ' '.join(rnd.choice(words) for _ in range(rnd.randint(4, 14))) + '\n'
            parts.append(line)
            size += len(line)
        return ''.join(parts).encode()[:n]

    def binaries(n):
        data = bytearray()
        for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
            for f in sorted(os.listdir(d)):
                p = os.path.join(d, f)
                if os.path.isfile(p) and not os.path.islink(p) and len(data) < n:
                    data += open(p, 'rb').read()[: n - len(data)]
        return bytes(data)

    mixed = os.path.join(directory, 'mixed')
    big = os.path.join(directory, 'big')
    os.makedirs(mixed)
    os.makedirs(big)
    files = {
        'text.txt': text(12 << 20),
        'binary.bin': binaries(12 << 20),
        'compressed.gz': gzip.compress(text(12 << 20) + binaries(4 << 20), 6)[: 6 << 20],
    }
    for i in range(4):
        files['small%d.txt' % i] = text(100 << 10)
    for name, data in files.items():
        with open(os.path.join(mixed, name), 'wb') as f:
            f.write(data)
    data = bytearray()
    while len(data) < (64 << 20):
        data += text(4 << 20) + binaries(4 << 20)[rnd.randint(0, 1 << 20):]
    with open(os.path.join(big, 'big64.dat'), 'wb') as f:
        f.write(bytes(data[: 64 << 20]))
    one = os.path.join(directory, 'one')
    os.makedirs(one)
    shutil.copy(os.path.join(mixed, 'small0.txt'), os.path.join(one, 'memo.txt'))
    return mixed, big, one


def tree_bytes(directory):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, names in os.walk(directory) for f in names)


def run(command, cwd=None):
    """Runs one command; returns (wall seconds, cpu seconds)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors='replace')
    process.stderr.close()
    if process.returncode != 0:
        sys.exit('failed (%d): %s\n%s' % (process.returncode, ' '.join(command), error))
    return wall, usage.ru_utime + usage.ru_stime


class Job:
    """One contender of one job: a command, and what to clear before each run."""

    def __init__(self, command, cwd=None, clear=()):
        self.command, self.cwd, self.clear = command, cwd, clear
        self.walls, self.cpus, self.peak = [], [], 0

    def clean(self):
        for path in self.clear:
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.unlink(path)

    def once(self):
        self.clean()
        wall, cpu = run(self.command, self.cwd)
        self.walls.append(wall)
        self.cpus.append(cpu)

    def measure_memory(self):
        """Peak resident memory, from one more run under /usr/bin/time (a process of ours
        started from this script would count the script's own pages)."""
        self.clean()
        with tempfile.NamedTemporaryFile() as report:
            run(['/usr/bin/time', '-f', '%M', '-o', report.name] + self.command, self.cwd)
            self.peak = int(open(report.name).read().split()[-1])

    @property
    def wall(self):
        return statistics.median(self.walls)

    @property
    def cpu(self):
        return statistics.median(self.cpus)


def race(ours, peer, runs):
    """Runs both `runs` times, alternating which goes first, then once more each for memory."""
    for i in range(runs):
        for job in ((ours, peer) if i % 2 == 0 else (peer, ours)):
            job.once()
    ours.measure_memory()
    peer.measure_memory()


def check(command, what):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit('%s: %s failed\n%s' % (what, ' '.join(command), result.stderr.decode(errors='replace')))


def same_tree(a, b):
    return subprocess.run(['diff', '-r', a, b], stdout=subprocess.DEVNULL).returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build', 'dev'))
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--calls', type=int, default=30)
    parser.add_argument('--only', choices=('zip', 'cab'))
    args = parser.parse_args()
    arc = os.path.join(args.build, 'stage', 'bin', 'mizuru-arc')
    for tool in (arc, shutil.which('zip'), shutil.which('unzip'), shutil.which('gcab'), shutil.which('cabextract'),
                 '/usr/bin/time'):
        if not tool or not os.access(tool, os.X_OK):
            sys.exit('missing %s: build the mizuru-arc target and the archiver libraries, install the peers' % tool)

    work = tempfile.mkdtemp(prefix='mizuru-zip-cab-')
    try:
        mixed, big, one = make_corpus(work)
        mixed_bytes, big_bytes = tree_bytes(mixed), tree_bytes(big)
        for d in (mixed, big):
            subprocess.run(['cat'] + [os.path.join(d, f) for f in os.listdir(d)], stdout=subprocess.DEVNULL)
        rows = []
        memory = []

        def at(*parts):
            return os.path.join(work, *parts)

        def pack_row(kind, label, corpus, corpus_bytes, peer_command, peer_name):
            ours_archive, peer_archive = at('ours.' + kind), at('peer.' + kind)
            ours = Job([arc, 'pack', '-C', corpus + '/', ours_archive], clear=[ours_archive])
            peer = Job(peer_command(peer_archive, sorted(os.listdir(corpus))), cwd=corpus, clear=[peer_archive])
            race(ours, peer, args.runs)
            ours_size, peer_size = os.path.getsize(ours_archive), os.path.getsize(peer_archive)
            rate = lambda job: '%.1f MB/s' % (corpus_bytes / 1e6 / job.wall)
            share = lambda size: '%.1f %%' % (100.0 * size / corpus_bytes)
            rows.append((label, '%s, %s' % (rate(ours), share(ours_size)),
                         '`%s` %s, %s' % (peer_name, rate(peer), share(peer_size)), peer.wall / ours.wall,
                         ours.cpu, peer.cpu))
            memory.append((label, ours.peak, peer.peak))
            return ours_archive, peer_archive

        def extract_row(label, archive, corpus, corpus_bytes, peer_command, peer_name):
            ours_out, peer_out = at('x-ours'), at('x-peer')
            ours = Job([arc, 'extract', '-C', ours_out + '/', archive], clear=[ours_out])
            peer = Job(peer_command(archive, peer_out), clear=[peer_out])
            race(ours, peer, args.runs)
            for out, who in ((ours_out, 'ours'), (peer_out, peer_name)):
                if not same_tree(corpus, out):
                    sys.exit('%s: the files extracted by %s differ from the corpus' % (label, who))
            rate = lambda job: '%.0f MB/s' % (corpus_bytes / 1e6 / job.wall)
            rows.append((label, rate(ours), '`%s` %s' % (peer_name, rate(peer)), peer.wall / ours.wall,
                         ours.cpu, peer.cpu))
            memory.append((label, ours.peak, peer.peak))

        def call_row(kind, label, peer_command, peer_name):
            ours_archive, peer_archive = at('one', 'memo.' + kind), at('one', 'peer.' + kind)
            ours = Job([arc, 'pack', '-C', one + '/', ours_archive, 'memo.txt'], clear=[ours_archive])
            peer = Job(peer_command(peer_archive), cwd=one, clear=[peer_archive])
            race(ours, peer, args.calls)
            ms = lambda job: '%.1f ms' % (job.wall * 1e3)
            rows.append((label, ms(ours), '`%s` %s' % (peer_name, ms(peer)), peer.wall / ours.wall,
                         ours.cpu, peer.cpu))
            memory.append((label, ours.peak, peer.peak))
            return ours_archive

        if args.only in (None, 'zip'):
            zip6 = lambda archive, names: ['zip', '-q', '-r', '-6', archive] + names
            ours_zip, peer_zip = pack_row('zip', 'ZIP pack, mixed corpus', mixed, mixed_bytes, zip6, 'zip -6')
            check(['unzip', '-tq', ours_zip], 'our ZIP archive')
            extract_row('ZIP extract, mixed', peer_zip, mixed, mixed_bytes,
                        lambda archive, out: ['unzip', '-q', '-o', archive, '-d', out], 'unzip')
            ours_big, _ = pack_row('zip', 'ZIP pack, one 64 MiB file', big, big_bytes, zip6, 'zip -6')
            check(['unzip', '-tq', ours_big], 'our ZIP archive of the 64 MiB file')
            one_zip = call_row('zip', 'ZIP one call packing a 100 KiB file', lambda a: ['zip', '-q', a, 'memo.txt'],
                               'zip')
            check(['unzip', '-tq', one_zip], 'our ZIP archive of one file')
        if args.only in (None, 'cab'):
            gcab = lambda archive, names: ['gcab', '-c', '-z', archive] + names
            ours_cab, peer_cab = pack_row('cab', 'CAB pack, mixed', mixed, mixed_bytes, gcab, 'gcab -c -z')
            check(['cabextract', '-tq', ours_cab], 'our cabinet')
            extract_row('CAB extract, mixed', peer_cab, mixed, mixed_bytes,
                        lambda archive, out: ['cabextract', '-q', '-d', out, archive], 'cabextract')
            ours_big, _ = pack_row('cab', 'CAB pack, one 64 MiB file', big, big_bytes, gcab, 'gcab -c -z')
            check(['cabextract', '-tq', ours_big], 'our cabinet of the 64 MiB file')
            one_cab = call_row('cab', 'CAB one call, 100 KiB', lambda a: ['gcab', '-c', '-z', a, 'memo.txt'], 'gcab')
            check(['cabextract', '-tq', one_cab], 'our cabinet of one file')

        load = os.getloadavg()
        print('mixed corpus: %.1f MB in %d files; big: %.1f MB; medians of %d runs (%d for single calls), '
              'ours and the peer alternating; load average %.1f %.1f %.1f on %d cores'
              % (mixed_bytes / 1e6, len(os.listdir(mixed)), big_bytes / 1e6, args.runs, args.calls,
                 load[0], load[1], load[2], os.cpu_count()))
        print()
        print('| job | ours | peer | peer/ours | cpu s ours | cpu s peer |')
        print('|---|---:|---:|---:|---:|---:|')
        for label, ours, peer, ratio, ours_cpu, peer_cpu in rows:
            print('| %s | %s | %s | %.2f× | %.3f | %.3f |' % (label, ours, peer, ratio, ours_cpu, peer_cpu))
        print()
        print('| peak memory | ours KiB | peer KiB |')
        print('|---|---:|---:|')
        for label, ours, peer in memory:
            print('| %s | %d | %d |' % (label, ours, peer))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
