#include "plugins/lzh/Header.h"

#include <cstring>
#include <ctime>

#include "plugins/common/Utf8.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"

namespace mizuru::lzh {
namespace {

uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t u64(const uint8_t *p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }
void put16(uint8_t *p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

bool isMethodId(const uint8_t *m) {
    return m[0] == '-' && m[4] == '-' && m[1] >= 0x20 && m[1] < 0x7F && m[2] >= 0x20 && m[2] < 0x7F && m[3] >= 0x20 &&
           m[3] < 0x7F;
}

int64_t dosTimeToUnix(uint32_t dos) {
    std::tm tm{};
    tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_mon = static_cast<int>(((dos >> 21) & 0x0F)) - 1;
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    tm.tm_isdst = -1;
    if (tm.tm_mday == 0) tm.tm_mday = 1;
    if (tm.tm_mon < 0) tm.tm_mon = 0;
    return static_cast<int64_t>(std::mktime(&tm));
}

[[noreturn]] void broken(uint64_t offset, const std::string &why) {
    throw Error(ErrorKind::HeaderBroken, "broken header at offset " + std::to_string(offset) + ": " + why);
}

bool utf16leToUtf8(const uint8_t *p, std::size_t size, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        uint32_t c = u16(p + i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < size) {
            uint32_t d = u16(p + i + 2);
            if (d < 0xDC00 || d > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        if (c == 0xFFFF) {
            out += '/';
            continue;
        }  // directory separator of 0x45
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// What the extended headers of one member say.
struct Extensions {
    std::optional<uint16_t> headerCrc;
    std::size_t headerCrcOffset = 0;  // where the CRC sits within the header bytes
    std::optional<std::string> name, directory, utf16Name, utf16Directory;
    std::optional<uint16_t> dosAttributes, unixMode;
    std::optional<int64_t> unixTime, fileTime;
    std::optional<uint64_t> compressedSize, originalSize;
    std::optional<uint32_t> codePage;
};

void takeExtension(Extensions &ext, const uint8_t *payload, std::size_t size, std::size_t payloadOffset) {
    const uint8_t type = payload[-1];
    switch (type) {
        case 0x00:
            if (size >= 2) {
                ext.headerCrc = u16(payload);
                ext.headerCrcOffset = payloadOffset;
            }
            break;
        case 0x01: ext.name.emplace(reinterpret_cast<const char *>(payload), size); break;
        case 0x02: ext.directory.emplace(reinterpret_cast<const char *>(payload), size); break;
        case 0x40:
            if (size >= 2) ext.dosAttributes = u16(payload);
            break;
        case 0x41:
            if (size >= 16) {
                uint64_t ft = u64(payload + 8);
                if (ft) ext.fileTime = static_cast<int64_t>(ft / 10000000ULL) - 11644473600LL;
            }
            break;
        case 0x42:
            if (size >= 16) {
                ext.compressedSize = u64(payload);
                ext.originalSize = u64(payload + 8);
            }
            break;
        case 0x44: {
            std::string s;
            if (utf16leToUtf8(payload, size, s)) ext.utf16Name = s;
            break;
        }
        case 0x45: {
            std::string s;
            if (utf16leToUtf8(payload, size, s)) ext.utf16Directory = s;
            break;
        }
        case 0x46:
            if (size >= 4) ext.codePage = u32(payload);
            break;
        case 0x50:
            if (size >= 2) ext.unixMode = u16(payload);
            break;
        case 0x54:
            if (size >= 4) ext.unixTime = static_cast<int64_t>(u32(payload));
            break;
        default: break;  // comments, ids, user and group names: nothing we use
    }
}

// Walks an extended-header chain held in `bytes` from `offset`; `first` is the size of the
// first one, `width` the size of the size fields (2, or 4 at level 3). Returns the end.
std::size_t walkChain(const std::vector<uint8_t> &bytes, std::size_t offset, uint64_t first, int width, Extensions &ext,
                      uint64_t headerStart) {
    uint64_t next = first;
    while (next != 0) {
        if (next < static_cast<uint64_t>(1 + width) || offset + next > bytes.size())
            broken(headerStart, "extended header size out of range");
        const uint8_t *p = bytes.data() + offset;
        std::size_t payload = static_cast<std::size_t>(next) - 1 - width;
        takeExtension(ext, p + 1, payload, offset + 1);
        offset += static_cast<std::size_t>(next);
        next = width == 2 ? u16(p + 1 + payload) : u32(p + 1 + payload);
    }
    return offset;
}

void readMore(InputFile &file, std::vector<uint8_t> &bytes, std::size_t total, uint64_t start) {
    std::size_t have = bytes.size();
    bytes.resize(total);
    if (!file.readExact(bytes.data() + have, total - have))
        throw Error(ErrorKind::Truncated, "the archive ends inside the header at offset " + std::to_string(start));
}

void checkByteSum(const std::vector<uint8_t> &bytes, std::size_t total, uint64_t start) {
    unsigned sum = 0;
    for (std::size_t i = 2; i < total; ++i) sum += bytes[i];
    if ((sum & 0xFF) != bytes[1])
        throw Error(ErrorKind::HeaderCrc, "header checksum error at offset " + std::to_string(start));
}

void checkHeaderCrc(std::vector<uint8_t> bytes, const Extensions &ext, uint64_t start) {
    if (!ext.headerCrc) return;
    bytes[ext.headerCrcOffset] = bytes[ext.headerCrcOffset + 1] = 0;
    if (crc16Update(0, bytes.data(), bytes.size()) != *ext.headerCrc)
        throw Error(ErrorKind::HeaderCrc, "header CRC error at offset " + std::to_string(start));
}

// What the header and its extensions say of the name, kept until the archive's names are
// decoded together. The directory and the name each come from their best source: the UTF-16
// extensions (0x45, 0x44) where the header has them, which hold every character exactly, else
// the code-page ones (0x02, 0x01, or the base header's name). Windows archivers write UTF-16
// only for a part their code page cannot hold, so a UTF-16 directory may come with a Shift_JIS
// name.
StoredName storedNameOf(const Member &m, const std::string &baseName, const Extensions &ext) {
    StoredName stored;
    stored.utf8Marked = ext.codePage && *ext.codePage == 65001;
    stored.cp932Marked = ext.codePage && *ext.codePage == 932;
    stored.japaneseHost = m.level == 0 || m.osId == kOsGeneric || m.osId == kOsMsDos || m.osId == kOsWindows95 ||
                          m.osId == kOsWindowsNt || m.osId == '2';
    // DOS-style systems separate with '\'.
    stored.backslashes =
        m.level == 0 || m.osId == kOsMsDos || m.osId == kOsWindows95 || m.osId == kOsWindowsNt || m.osId == kOsGeneric;
    if (ext.utf16Directory) {
        stored.directory = *ext.utf16Directory;
        stored.directoryIsUnicode = true;
    } else if (ext.directory) {
        stored.directory = *ext.directory;
        for (char &c : *stored.directory)
            if (static_cast<unsigned char>(c) == 0xFF) c = '/';
    }
    if (ext.utf16Name) {
        stored.name = *ext.utf16Name;
        stored.nameIsUnicode = true;
    } else {
        stored.name = ext.name ? *ext.name : baseName;
    }
    return stored;
}

// The base header of levels 0 and 1: its size in the first byte, a byte sum, the name, the
// data's CRC after it and `after` more bytes. Returns the header's size. The oldest level-0
// headers end with the name and have no CRC field (libarchive reads them too).
std::size_t readBaseHeader(InputFile &file, std::vector<uint8_t> &bytes, Member &m, std::string &baseName,
                           std::size_t after) {
    const uint64_t start = m.headerOffset;
    std::size_t total = static_cast<std::size_t>(bytes[0]) + 2;
    const std::size_t shortest = m.level == 0 ? 22 : 24 + after;
    if (total < shortest) broken(start, "level-" + std::to_string(m.level) + " header too short");
    readMore(file, bytes, total, start);
    checkByteSum(bytes, total, start);
    std::size_t n = bytes[21];
    m.hasCrc = !(m.level == 0 && total == 22 + n);
    if (m.hasCrc && 24 + n + after > total) broken(start, "name longer than the header");
    baseName.assign(reinterpret_cast<const char *>(bytes.data() + 22), n);
    m.crc = m.hasCrc ? u16(bytes.data() + 22 + n) : 0;
    m.mtime = dosTimeToUnix(u32(bytes.data() + 15));
    return total;
}

// Level 0: the base header, then (from LHa for UNIX) an OS id and an extended area with the
// Unix time and mode.
void readLevel0(InputFile &file, std::vector<uint8_t> &bytes, Member &m, std::string &baseName) {
    const std::size_t total = readBaseHeader(file, bytes, m, baseName, 0);
    m.dosAttributes = bytes[19];
    std::size_t area = 24 + baseName.size();
    if (total > area) m.osId = bytes[area];
    if (total >= area + 12 && bytes[area] == kOsUnix) {  // LHa for UNIX's extended area
        m.mtime = u32(bytes.data() + area + 2);
        m.unixMode = u16(bytes.data() + area + 6);
    }
    m.headerSize = total;
}

// Level 1: the base header with the OS id and the first extended header's size after the CRC,
// then extended headers that count as part of the member's compressed size; they are read one
// by one, each saying the size of the next.
void readLevel1(InputFile &file, std::vector<uint8_t> &bytes, Member &m, Extensions &ext, std::string &baseName) {
    const uint64_t start = m.headerOffset;
    const std::size_t total = readBaseHeader(file, bytes, m, baseName, 3);
    m.osId = bytes[24 + baseName.size()];
    uint64_t next = u16(bytes.data() + total - 2);
    uint64_t extTotal = 0;
    std::vector<uint8_t> extBytes;
    while (next != 0) {
        if (next < 3) broken(start, "extended header size out of range");
        if (extTotal + next > kMaxHeaderSize) broken(start, "extended headers too large");
        std::size_t at = extBytes.size();
        readMore(file, extBytes, at + static_cast<std::size_t>(next), start);
        const uint8_t *p = extBytes.data() + at;
        std::size_t payload = static_cast<std::size_t>(next) - 3;
        takeExtension(ext, p + 1, payload, 0);
        extTotal += next;
        next = u16(p + 1 + payload);
    }
    if (extTotal > m.compressedSize) broken(start, "extended headers larger than the member");
    m.compressedSize -= extTotal;
    m.headerSize = total + extTotal;
}

// What levels 2 and 3 share once the whole header is in `bytes`: CRC, OS id and Unix time in
// the base header, the extended-header chain from `chainOffset` (the first one `firstSize`
// bytes, size fields `width` bytes wide), and the header CRC over it all.
void readExtendedHeader(const std::vector<uint8_t> &bytes, Member &m, Extensions &ext, std::size_t chainOffset,
                        uint64_t firstSize, int width) {
    m.crc = u16(bytes.data() + 21);
    m.osId = bytes[23];
    m.mtime = u32(bytes.data() + 15);
    walkChain(bytes, chainOffset, firstSize, width, ext, m.headerOffset);
    checkHeaderCrc(bytes, ext, m.headerOffset);
    m.headerSize = bytes.size();
}

// Level 2: the whole header's size in its first two bytes, 16-bit extended-header sizes.
void readLevel2(InputFile &file, std::vector<uint8_t> &bytes, Member &m, Extensions &ext) {
    std::size_t total = u16(bytes.data());
    if (total < 26) broken(m.headerOffset, "level-2 header too short");
    readMore(file, bytes, total, m.headerOffset);
    readExtendedHeader(bytes, m, ext, 26, u16(bytes.data() + 24), 2);
}

// Level 3: word size 4, the whole header's size at offset 24, 32-bit extended-header sizes.
void readLevel3(InputFile &file, std::vector<uint8_t> &bytes, Member &m, Extensions &ext) {
    const uint64_t start = m.headerOffset;
    if (u16(bytes.data()) != 4) broken(start, "level-3 word size is not 4");
    readMore(file, bytes, 32, start);
    uint64_t total = u32(bytes.data() + 24);
    if (total < 32 || total > kMaxHeaderSize) broken(start, "level-3 header size out of range");
    readMore(file, bytes, static_cast<std::size_t>(total), start);
    readExtendedHeader(bytes, m, ext, 32, u32(bytes.data() + 28), 4);
}

// Sizes, attributes, mode and time that the extended headers give in place of the base
// header's.
void applyExtensions(Member &m, const Extensions &ext) {
    if (ext.compressedSize && ext.originalSize) {
        m.compressedSize = *ext.compressedSize;
        m.originalSize = *ext.originalSize;
    }
    if (ext.dosAttributes) m.dosAttributes = static_cast<uint8_t>(*ext.dosAttributes);
    if (ext.unixMode) m.unixMode = ext.unixMode;
    if (ext.unixTime)
        m.mtime = *ext.unixTime;
    else if (ext.fileTime && m.level < 2)
        m.mtime = *ext.fileTime;
}

}  // namespace

std::optional<Member> readHeader(InputFile &file) {
    const uint64_t start = file.position();
    std::vector<uint8_t> bytes(22);
    std::size_t got = file.read(bytes.data(), 1);
    if (got == 0 || bytes[0] == 0) return std::nullopt;  // end of file or end marker
    if (!file.readExact(bytes.data() + 1, 21))
        throw Error(ErrorKind::Truncated, "the archive ends inside the header at offset " + std::to_string(start));
    if (!isMethodId(bytes.data() + 2)) broken(start, "no method id");

    Member m;
    m.headerOffset = start;
    m.method.assign(reinterpret_cast<const char *>(bytes.data() + 2), 5);
    m.level = bytes[20];
    m.compressedSize = u32(bytes.data() + 7);
    m.originalSize = u32(bytes.data() + 11);
    Extensions ext;
    std::string baseName;
    switch (m.level) {
        case 0: readLevel0(file, bytes, m, baseName); break;
        case 1: readLevel1(file, bytes, m, ext, baseName); break;
        case 2: readLevel2(file, bytes, m, ext); break;
        case 3: readLevel3(file, bytes, m, ext); break;
        default:
            throw Error(ErrorKind::HeaderBroken,
                        "unknown header level " + std::to_string(m.level) + " at offset " + std::to_string(start));
    }
    applyExtensions(m, ext);
    m.storedName = storedNameOf(m, baseName, ext);
    decodePath(m, plugin::NameEncoding::Utf8);
    return m;
}

NameEncoding unmarkedEncodingOf(const StoredName &stored, NameEncoding archiveWide) {
    if (stored.utf8Marked) return NameEncoding::Utf8;
    if (stored.cp932Marked) return NameEncoding::Cp932;
    return stored.japaneseHost ? archiveWide : NameEncoding::Utf8;
}

void decodePath(Member &m, NameEncoding archiveWide) {
    const StoredName &stored = m.storedName;
    const NameEncoding encoding = unmarkedEncodingOf(stored, archiveWide);
    bool converted = true;
    auto decode = [&](const std::string &bytes, bool unicode) {
        plugin::DecodedName decoded = unicode ? plugin::DecodedName{bytes} : plugin::decodeArchiveName(bytes, encoding);
        converted = converted && decoded.converted;
        return stored.backslashes ? plugin::slashSeparated(decoded.text, !decoded.converted) : std::move(decoded.text);
    };
    std::string text = stored.directory ? decode(*stored.directory, stored.directoryIsUnicode) : std::string();
    const std::string name = decode(stored.name, stored.nameIsUnicode);
    if (!text.empty() && text.back() != '/' && !name.empty()) text += '/';
    text += name;
    while (!text.empty() && text.back() == '/') text.pop_back();
    m.nameConverted = converted;
    m.linkTarget.clear();
    if (m.isSymlink()) {
        auto bar = text.find('|');
        if (bar != std::string::npos) {
            m.linkTarget = text.substr(bar + 1);
            text.resize(bar);
        }
    }
    m.path = std::move(text);
    if (m.isSymlink() && m.linkTarget.empty() && !m.damage)
        m.damage = Error(ErrorKind::HeaderBroken, "symbolic link without a target: " + m.path);
}

void decodePaths(std::vector<Member> &members) {
    std::vector<std::string> unmarked;
    for (const Member &m : members) {
        const StoredName &stored = m.storedName;
        if (stored.utf8Marked || stored.cp932Marked || !stored.japaneseHost) continue;
        if (stored.directory && !stored.directoryIsUnicode) unmarked.push_back(*stored.directory);
        if (!stored.nameIsUnicode) unmarked.push_back(stored.name);
    }
    const NameEncoding archiveWide = plugin::chooseNameEncoding(unmarked);
    if (archiveWide == NameEncoding::Utf8) return;  // as readHeader decoded them
    for (Member &m : members) decodePath(m, archiveWide);
}

bool looksLikeHeaderAt(InputFile &file, uint64_t offset) {
    file.seek(offset);
    try {
        auto m = readHeader(file);
        return m.has_value() && m->method.size() == 5 && m->method[1] == 'l';
    } catch (const Error &) {
        return false;
    }
}

std::vector<uint8_t> buildLevel2Header(const NewHeader &h) {
    if (h.compressedSize > 0xFFFFFFFFu || h.originalSize > 0xFFFFFFFFu)
        throw Error(ErrorKind::TooLarge, "too large for an LZH member: " + h.path);
    std::string dir, name = h.path;
    auto slash = h.path.rfind('/');
    bool isDirectory = h.method == "-lhd-";
    if (isDirectory) {
        dir = h.path;
        name.clear();
    } else if (slash != std::string::npos) {
        dir = h.path.substr(0, slash);
        name = h.path.substr(slash + 1);
    }
    bool ascii = true;
    for (char c : h.path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

    std::vector<uint8_t> out(26, 0);
    auto addExt = [&out](uint8_t type, const uint8_t *payload, std::size_t size) {
        std::size_t at = out.size();
        // The size of this extension goes into the previous one's "next size" field.
        put16(out.data() + at - 2, static_cast<uint16_t>(size + 3));
        out.push_back(type);
        out.insert(out.end(), payload, payload + size);
        out.push_back(0);
        out.push_back(0);
    };
    // The header CRC extension comes first. Its payload may carry bytes after the CRC that
    // readers ignore: one is added when the header size would otherwise be a multiple of 256
    // (its low byte 0x00 reads as the end marker), because the usual pad byte after the
    // extensions makes 7-Zip look for the data one byte early.
    uint8_t crcPayload[3] = {0, 0, 0};
    addExt(0x00, crcPayload, 2);
    if (name.size() > 60000 || dir.size() > 60000)
        throw Error(ErrorKind::NameTooLong, "name too long for an LZH header: " + h.path);
    addExt(0x01, reinterpret_cast<const uint8_t *>(name.data()), name.size());
    if (!dir.empty()) {
        std::string d = dir;
        for (char &c : d)
            if (c == '/') c = static_cast<char>(0xFF);
        d += static_cast<char>(0xFF);
        addExt(0x02, reinterpret_cast<const uint8_t *>(d.data()), d.size());
    }
    uint8_t mode[2];
    put16(mode, h.unixMode);
    addExt(0x50, mode, 2);
    if (!ascii && plugin::isValidUtf8(h.path)) {  // mark the names as UTF-8 (code page 65001)
        uint8_t cp[4];
        put32(cp, 65001);
        addExt(0x46, cp, 4);
    }
    if (out.size() % 256 == 0) {
        out.insert(out.begin() + 26 + 3, 0);  // after the CRC, inside the first extension
        put16(out.data() + 24, 6);
    }
    if (out.size() > 0xFFFF) throw Error(ErrorKind::NameTooLong, "name too long for an LZH header: " + h.path);

    put16(out.data(), static_cast<uint16_t>(out.size()));
    std::memcpy(out.data() + 2, h.method.data(), 5);
    put32(out.data() + 7, static_cast<uint32_t>(h.compressedSize));
    put32(out.data() + 11, static_cast<uint32_t>(h.originalSize));
    put32(out.data() + 15, static_cast<uint32_t>(h.mtime < 0 ? 0 : h.mtime));
    out[19] = 0x20;
    out[20] = 2;
    put16(out.data() + 21, h.crc);
    out[23] = kOsUnix;
    uint16_t headerCrc = crc16Update(0, out.data(), out.size());
    put16(out.data() + 27, headerCrc);  // payload of the 0x00 extension, which starts at 26
    return out;
}

}  // namespace mizuru::lzh
