#!/usr/bin/env python3
"""Builds the extraction benchmark's corpus from files every Debian machine with the build
set-up has: C headers (source text), package change logs (prose), shared libraries
(machine code), already compressed files, a few hundred small headers as files of their own,
and one 64 MiB member mixing all of them (larger than any window, to show that memory stays
bounded).

    make_corpus.py DIR
"""
import gzip
import os
import sys


def files_under(root, suffixes):
    for folder, dirs, names in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith(suffixes) and os.path.isfile(path) and not os.path.islink(path):
                yield path


def gather(paths, size, read=lambda p: open(p, 'rb').read()):
    out = bytearray()
    for path in paths:
        if len(out) >= size:
            break
        try:
            out += read(path)
        except (OSError, EOFError):
            continue
    if len(out) < size:  # a thin machine: repeat what there is
        out = (bytes(out) * (size // max(len(out), 1) + 1)) if out else bytes(size)
    return bytes(out[:size])


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, 'small'), exist_ok=True)
    headers = list(files_under('/usr/include', ('.h', '.hpp')))
    source = gather(headers, 24 << 20)
    prose = gather(files_under('/usr/share/doc', ('changelog.gz', 'changelog.Debian.gz')), 16 << 20,
                   lambda p: gzip.open(p).read())
    machine = gather(files_under('/usr/lib/x86_64-linux-gnu', ('.so',)), 24 << 20)
    packed = gather(files_under('/usr/share/doc', ('.gz',)), 8 << 20)
    parts = {'source.txt': source, 'changelogs.txt': prose, 'libraries.bin': machine,
             'compressed.gz': packed}
    for name, data in parts.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    mixed = bytearray()
    while len(mixed) < (64 << 20):
        step = len(mixed) // 7
        for data in (source, machine, prose):
            mixed += data[step % len(data):][: 4 << 20]
    with open(os.path.join(out, 'mixed64.dat'), 'wb') as f:
        f.write(bytes(mixed[: 64 << 20]))
    for i, path in enumerate(headers[:300]):
        with open(os.path.join(out, 'small', '%03d-%s' % (i, os.path.basename(path))), 'wb') as f:
            f.write(open(path, 'rb').read())


if __name__ == '__main__':
    main()
