#!/usr/bin/env python3
"""Writes the crafted archives of this folder (README.md says what each one shows).

Run it here: python3 make-crafted.py. The output is the same on every run (fixed times)."""
import io
import struct
import zipfile
import zlib

TIME = (2001, 2, 3, 4, 5, 6)


def info(name, host=0, attributes=0x20, method=zipfile.ZIP_DEFLATED, flags=0, extra=b''):
    i = zipfile.ZipInfo(name, TIME)
    i.create_system = host
    i.external_attr = attributes
    i.compress_type = method
    i.flag_bits |= flags
    i.extra = extra
    return i


def write(path, members, stream=False):
    """members: (ZipInfo, data) pairs; names given as str are written as their CP437 bytes by
    zipfile unless they are ASCII, so raw names are patched in afterwards (see raw())."""
    buffer = io.BytesIO()
    target = buffer
    if stream:  # no seeking back: zipfile writes data descriptors
        class Unseekable(io.RawIOBase):
            def writable(self): return True
            def write(self, b): return buffer.write(b)
        target = Unseekable()
    with zipfile.ZipFile(target, 'w') as z:
        for i, data in members:
            z.writestr(i, data)
    return buffer.getvalue()


def raw(data, placeholder, name):
    """Replaces an ASCII placeholder name of the same length by raw name bytes, everywhere."""
    assert len(placeholder) == len(name)
    return data.replace(placeholder, name)


def save(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def unicode_path(raw_name, utf8_name, crc=None):
    crc = zlib.crc32(raw_name) if crc is None else crc
    body = b'\x01' + struct.pack('<I', crc) + utf8_name.encode()
    return struct.pack('<HH', 0x7075, len(body)) + body


# Folders marked by the MS-DOS directory attribute only (no trailing '/'), as Windows tools
# write them.
save('dos-folders.zip', write('', [
    (info('Folder', attributes=0x10, method=zipfile.ZIP_STORED), b''),
    (info('Folder/Sub', attributes=0x10, method=zipfile.ZIP_STORED), b''),
    (info('Folder/Sub/deep.txt'), b'deep\n'),
    (info('Folder/file.txt'), b'file\n'),
]))

# The Unicode Path field: used when its CRC matches the stored name, ignored otherwise.
save('unicode-path.zip', raw(write('', [
    (info('Ma?ana.txt', extra=unicode_path(b'Ma\xa4ana.txt', 'Mañana.txt')), b'tomorrow\n'),
    (info('stale.txt', extra=unicode_path(b'stale.txt', 'renamed.txt', crc=0x12345678)), b'stale\n'),
]), b'Ma?ana.txt', b'Ma\xa4ana.txt'))

# Names without the UTF-8 flag, one decoding for each archive.
save('cp437-names.zip', raw(raw(write('', [
    (info('Ubersicht.txt'), b'cp437\n'),
    (info('chXteau/naXve.txt'), b'cp437\n'),
]), b'Ubersicht.txt', b'\x9abersicht.txt'), b'chXteau/naXve.txt', b'ch\x83teau/na\x8bve.txt'))
save('cp932-names.zip', raw(raw(write('', [
    (info('XXX.txt'), b'halfwidth\n'),
    (info('XXXX/XXXX.doc'), b'kanji\n'),
]), b'XXX.txt', b'\xc3\xbd\xc4.txt'), b'XXXX/XXXX.doc', '資料/会議.doc'.encode('cp932')))
save('cp932-from-unix.zip', raw(write('', [
    (info('XXXX.txt', host=3, attributes=0o100644 << 16), b'unix bytes\n'),
]), b'XXXX.txt', '表示.txt'.encode('cp932')))
save('flagged-and-cp437.zip', raw(write('', [
    (info('grüße.txt', flags=0x800), b'flagged\n'),
    (info('Xre.txt'), b'cp437\n'),
]), b'Xre.txt', b'\x82re.txt'))

# Damage: the end record's offset of the central directory 16 bytes off either way, the
# central directory cut, the last member cut, and a streamed archive (data descriptors) cut.
base_members = [
    (info('a.txt'), b''.join(b'line %d of a.txt\n' % i for i in range(300))),
    (info('b.bin', method=zipfile.ZIP_STORED), bytes(range(256)) * 4),
    (info('c.txt'), b''.join(b'line %d of c.txt\n' % i for i in range(300))),
]
base = write('', base_members)
end = base.rfind(b'PK\x05\x06')
cd_offset = struct.unpack_from('<I', base, end + 16)[0]
for name, delta in (('cd-offset-plus16.zip', 16), ('cd-offset-minus16.zip', -16)):
    damaged = bytearray(base)
    struct.pack_into('<I', damaged, end + 16, cd_offset + delta)
    save(name, bytes(damaged))
save('cut-in-central-directory.zip', base[:cd_offset + 30])
c_local = base.rfind(b'PK\x03\x04')
save('cut-in-last-member.zip', base[:c_local + 60])
streamed = write('', base_members, stream=True)
save('streamed-cut-in-central-directory.zip', streamed[:streamed.find(b'PK\x01\x02') + 10])
# Empty members streamed: the descriptor's 4- and 8-byte forms agree on a compressed size of 0
# (stored) or 2 (deflate), and the next header tells them apart.
empty = write('', [(info('empty.txt'), b''), (info('empty.bin', method=zipfile.ZIP_STORED), b''),
                   (info('z.txt'), b'after the empty ones\n')], stream=True)
save('streamed-empty-members-cut.zip', empty[:empty.find(b'PK\x01\x02') + 10])

# A stored member whose sizes (Zip64 fields, both headers) claim 4 GiB more than the bytes it
# holds; its CRC is right for those bytes.
content = b'stored bytes\n' * 100
name = b'claims-4g.bin'
crc = zlib.crc32(content)
claimed = len(content) + (1 << 32)
local_extra = struct.pack('<HHQQ', 1, 16, claimed, len(content))
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0x2000, 0x2a43, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                    len(name), len(local_extra)) + name + local_extra
central_extra = struct.pack('<HHQ', 1, 8, claimed)
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0x2000, 0x2a43, crc, len(content),
                      0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, 0x20, 0) + name + central_extra
body = local + content
end_record = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(body), 0)
save('stored-claims-4g-more.zip', body + central + end_record)
