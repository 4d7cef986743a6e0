#!/usr/bin/env python3
"""Writes set-1.cab, set-2.cab and set-3.cab: one cabinet set, laid out as Microsoft's makecab
lays out a set (the tests read it with our reader and with cabextract). Run from this folder:

    ./make_cabinet_set.py

set-1.cab  folder 0 (MSZIP): alone.txt, before.txt
           folder 1 (MSZIP): spans.bin begins (CONTINUED_TO_NEXT), its second data block cut
           at the cabinet's end (the part here has an unpacked size of 0)
set-2.cab  folder 0: the rest of that block, another whole block, and part of a third;
           spans.bin listed as CONTINUED_PREV_AND_NEXT
set-3.cab  folder 0: the rest, spans.bin listed as CONTINUED_FROM_PREV;
           folder 1 (stored): last.txt, Sub\\nested.txt

The headers name the cabinets "Set-2.CAB" and so on while the files are lower case, as
makecab run under another system leaves them: a reader finds them case-insensitively.
"""
import random
import struct
import zlib

BLOCK = 32768
CONTINUED_FROM_PREV, CONTINUED_TO_NEXT, CONTINUED_PREV_AND_NEXT = 0xFFFD, 0xFFFE, 0xFFFF
DATE, TIME = (2021 - 1980) << 9 | 6 << 5 | 15, 12 << 11 | 30 << 5
SET_ID = 0x4D5A


def text(size, seed):
    rnd = random.Random(seed)
    words = ['cabinet', 'set', 'folder', 'block', 'spans', 'next', 'previous', 'data', '\n']
    out = []
    while sum(map(len, out)) < size:
        out.append(rnd.choice(words) + ' ')
    return ''.join(out).encode()[:size]


def noisy(size, seed):
    """Half text, half random bytes: compressed blocks of some size."""
    rnd = random.Random(seed)
    t = text(size, seed)
    return bytes(b if i % 2 else rnd.randrange(256) for i, b in enumerate(t))


def mszip(data):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return b'CK' + packer.compress(data) + packer.flush()


def checksum(data, seed=0):
    """The CFDATA checksum: little-endian words, the 1-3 bytes left taken first byte highest."""
    words = len(data) // 4
    for (word,) in struct.iter_unpack('<I', data[:words * 4]):
        seed ^= word
    rest = 0
    for b in data[words * 4:]:
        rest = rest << 8 | b
    return seed ^ rest


def data_block(packed, unpacked):
    sizes = struct.pack('<HH', len(packed), unpacked)
    return struct.pack('<I', checksum(sizes, checksum(packed))) + sizes + packed


def cabinet(index, prev, nxt, folders, files):
    """folders: [(method, [(packed, unpacked), ...])]; files: [(name, size, offset, folder)]."""
    flags = (1 if prev else 0) | (2 if nxt else 0)
    names = b''
    if prev:
        names += prev[0].encode() + b'\0' + prev[1].encode() + b'\0'
    if nxt:
        names += nxt[0].encode() + b'\0' + nxt[1].encode() + b'\0'
    file_table = b''.join(
        struct.pack('<IIHHHH', size, offset, folder, DATE, TIME, 0x20) + name.encode() + b'\0'
        for name, size, offset, folder in files)
    head_size = 36 + len(names) + 8 * len(folders)
    data_start = head_size + len(file_table)
    folder_table, data = b'', b''
    for method, blocks in folders:
        folder_table += struct.pack('<IHH', data_start + len(data), len(blocks), method)
        data += b''.join(data_block(packed, unpacked) for packed, unpacked in blocks)
    size = data_start + len(data)
    header = struct.pack('<4sIIIIIBBHHHHH', b'MSCF', 0, size, 0, head_size, 0, 3, 1, len(folders), len(files),
                         flags, SET_ID, index)
    return header + names + folder_table + file_table + data


def main():
    alone, before = text(3000, 1), text(20000, 2)
    spans = noisy(100000, 3)
    last, nested = text(700, 4), text(5000, 5)
    blocks = [mszip(spans[i:i + BLOCK]) for i in range(0, len(spans), BLOCK)]
    assert len(blocks) == 4
    cut1, cut2 = len(blocks[1]) // 3, len(blocks[2]) // 2  # where blocks 1 and 2 are cut

    first = cabinet(0, None, ('Set-2.CAB', 'Disk 2'), [
        (1, [(mszip(alone + before), len(alone + before))]),
        (1, [(blocks[0], BLOCK), (blocks[1][:cut1], 0)]),
    ], [('alone.txt', len(alone), 0, 0), ('before.txt', len(before), len(alone), 0),
        ('spans.bin', len(spans), 0, CONTINUED_TO_NEXT)])
    second = cabinet(1, ('Set-1.CAB', 'Disk 1'), ('Set-3.CAB', 'Disk 3'), [
        (1, [(blocks[1][cut1:], BLOCK), (blocks[2][:cut2], 0)]),
    ], [('spans.bin', len(spans), 0, CONTINUED_PREV_AND_NEXT)])
    third = cabinet(2, ('Set-2.CAB', 'Disk 2'), None, [
        (1, [(blocks[2][cut2:], BLOCK), (blocks[3], len(spans) - 3 * BLOCK)]),
        (0, [(last + nested, len(last + nested))]),
    ], [('spans.bin', len(spans), 0, CONTINUED_FROM_PREV), ('last.txt', len(last), 0, 1),
        ('Sub\\nested.txt', len(nested), len(last), 1)])
    for name, cab in (('set-1.cab', first), ('set-2.cab', second), ('set-3.cab', third)):
        with open(name, 'wb') as f:
            f.write(cab)


if __name__ == '__main__':
    main()
