#include "plugins/arj/Header.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "plugins/arj/Error.h"
#include "plugins/common/NameConversion.h"

namespace mizuru::arj {
namespace {

uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t crc32Of(const uint8_t *data, std::size_t size) { return static_cast<uint32_t>(crc32_z(0, data, size)); }

[[noreturn]] void broken(const std::string &file, uint64_t offset, const std::string &why) {
    throw Error(ErrorKind::HeaderBroken, file + ": header at offset " + std::to_string(offset) + ": " + why);
}

// Reads exactly `size` bytes at the file's position or reports the archive as cut short.
void readOrTruncated(lzh::InputFile &file, uint8_t *data, std::size_t size, uint64_t offset) {
    if (!file.readExact(data, size))
        throw Error(ErrorKind::Truncated,
                    file.path() + ": the archive ends inside the header at offset " + std::to_string(offset));
}

// True when `size` header bytes are followed by their CRC-32.
bool crcMatches(const uint8_t *basic, std::size_t size) { return crc32Of(basic, size) == u32(basic + size); }

// The longest header block the search reads at once: id, size, basic header, CRC-32.
constexpr std::size_t kLongestBlock = 4 + kMaxBasicHeaderSize + 4;
constexpr std::size_t kSearchBlock = 256 * 1024;

// `got` bytes that start with a main header: the id, a basic header of at most 2600 bytes
// with the main header's file type and a right CRC-32.
bool isMainHeader(const uint8_t *at, std::size_t got) {
    if (got < 4 || at[0] != kHeaderId0 || at[1] != kHeaderId1) return false;
    const std::size_t size = u16(at + 2);
    return size > kMinFixedHeaderSize && size <= kMaxBasicHeaderSize && got >= 4 + size + 4 &&
           at[4] >= kMinFixedHeaderSize && at[4] < size && at[4 + 6] == kTypeMainHeader && crcMatches(at + 4, size);
}

// The NUL-terminated strings after the fixed part: the name (its NUL required), then the
// comment (up to its NUL or the end of the basic header).
struct Strings {
    std::string name, comment;
};
Strings readStrings(const std::vector<uint8_t> &basic, const std::string &file, uint64_t offset) {
    const std::size_t fixed = basic[0];
    if (fixed < kMinFixedHeaderSize || fixed >= basic.size())
        broken(file, offset,
               "fixed part of " + std::to_string(fixed) + " bytes in a header of " + std::to_string(basic.size()));
    const auto begin = basic.begin() + static_cast<long>(fixed);
    const auto nameEnd = std::find(begin, basic.end(), 0);
    if (nameEnd == basic.end()) broken(file, offset, "the name has no end");
    const auto commentEnd = std::find(nameEnd + 1, basic.end(), 0);
    Strings s;
    s.name.assign(begin, nameEnd);
    if (nameEnd + 1 < basic.end()) s.comment.assign(nameEnd + 1, commentEnd);
    return s;
}

// A comment as UTF-8 by the host's conventions: Shift_JIS is tried for MS-DOS-style hosts.
std::string commentOf(const std::string &bytes, uint8_t hostOs) {
    return hostUsesUnixFields(hostOs) ? plugin::decodeArchiveName(bytes, plugin::NameEncoding::Utf8).text
                                      : plugin::decodeArchiveName(bytes).text;
}

// The 'U' extended header of arj -a1 (as arj 3.10 writes it): 'U', a zero byte, then a byte
// with the kind in its top three bits and the length of what follows in its low five (31:
// a 16-bit length follows), then that many bytes (a link's target, a device's numbers).
SpecialFile parseUnixSpecial(const std::vector<uint8_t> &ext) {
    SpecialFile special;
    if (ext.size() < 3) return special;
    static constexpr SpecialFile::Kind kinds[8] = {SpecialFile::Kind::Fifo,         SpecialFile::Kind::HardLink,
                                                   SpecialFile::Kind::SymbolicLink, SpecialFile::Kind::Device,
                                                   SpecialFile::Kind::Device,       SpecialFile::Kind::Unknown,
                                                   SpecialFile::Kind::Unknown,      SpecialFile::Kind::Unknown};
    special.kind = kinds[ext[2] >> 5];
    std::size_t length = ext[2] & 0x1F, at = 3;
    if (length == 0x1F) {
        if (ext.size() < 5) return {};
        length = u16(ext.data() + 3);
        at = 5;
    }
    if (at + length > ext.size()) return {};
    if (special.kind == SpecialFile::Kind::HardLink || special.kind == SpecialFile::Kind::SymbolicLink)
        special.target.assign(ext.begin() + static_cast<long>(at), ext.begin() + static_cast<long>(at + length));
    return special;
}

}  // namespace

std::optional<HeaderBlock> readHeaderBlock(lzh::InputFile &file, uint64_t offset) {
    HeaderBlock block;
    block.offset = offset;
    file.seek(offset);
    uint8_t head[4];
    readOrTruncated(file, head, 4, offset);
    if (head[0] != kHeaderId0 || head[1] != kHeaderId1) broken(file.path(), offset, "no header id");
    const std::size_t size = u16(head + 2);
    if (size == 0) return std::nullopt;
    if (size > kMaxBasicHeaderSize) broken(file.path(), offset, "basic header of " + std::to_string(size) + " bytes");
    block.basic.resize(size + 4);
    readOrTruncated(file, block.basic.data(), size + 4, offset);
    if (!crcMatches(block.basic.data(), size))
        throw Error(ErrorKind::HeaderCrc, file.path() + ": header CRC error at offset " + std::to_string(offset));
    block.basic.resize(size);

    // Extended headers: a 16-bit size (0 ends them), the bytes, their CRC-32.
    std::vector<uint8_t> ext;
    for (;;) {
        uint8_t sizeBytes[2];
        readOrTruncated(file, sizeBytes, 2, offset);
        const std::size_t extSize = u16(sizeBytes);
        if (extSize == 0) break;
        ext.resize(extSize + 4);
        readOrTruncated(file, ext.data(), extSize + 4, offset);
        if (!crcMatches(ext.data(), extSize))
            throw Error(ErrorKind::HeaderCrc,
                        file.path() + ": extended header CRC error at offset " + std::to_string(offset));
        if (ext[0] == 'U' && block.unixSpecial.empty()) block.unixSpecial.assign(ext.begin(), ext.end() - 4);
    }
    block.end = file.position();
    return block;
}

namespace {

// The first offset in [from, end) where a header block of the wanted kind (a main header, or
// any other) stands, laid out exactly as ARJ writes one: the id, a basic header of at most
// 2600 bytes whose name and comment, each with its NUL, fill it, and a right CRC-32. Checking
// the layout before the CRC-32 keeps a file made of near-headers from costing a CRC of up to
// 2600 bytes per candidate.
std::optional<uint64_t> searchHeader(lzh::InputFile &file, uint64_t from, uint64_t end, bool mainHeader) {
    std::vector<uint8_t> buffer(kSearchBlock + kLongestBlock);
    std::vector<uint32_t> nextNul;  // per block, built when a candidate first needs it
    for (uint64_t base = from; base < end; base += kSearchBlock) {
        file.seek(base);
        const std::size_t got = file.read(buffer.data(), buffer.size());
        const std::size_t scan = static_cast<std::size_t>(std::min<uint64_t>({kSearchBlock, got, end - base}));
        nextNul.clear();
        for (std::size_t i = 0; i < scan;) {
            const void *hit = std::memchr(buffer.data() + i, kHeaderId0, scan - i);
            if (!hit) break;
            i = static_cast<std::size_t>(static_cast<const uint8_t *>(hit) - buffer.data());
            const uint8_t *at = buffer.data() + i;
            const std::size_t available = got - i;
            const std::size_t size = available >= 4 ? u16(at + 2) : 0;
            if (available >= 4 && at[1] == kHeaderId1 && size > kMinFixedHeaderSize && size <= kMaxBasicHeaderSize &&
                available >= 4 + size + 4 && at[4] >= kMinFixedHeaderSize && at[4] < size &&
                (at[4 + 6] == kTypeMainHeader) == mainHeader) {
                if (nextNul.empty()) {
                    nextNul.resize(got + 1);
                    nextNul[got] = static_cast<uint32_t>(got);
                    for (std::size_t k = got; k-- > 0;)
                        nextNul[k] = buffer[k] == 0 ? static_cast<uint32_t>(k) : nextNul[k + 1];
                }
                const std::size_t nameEnd = nextNul[i + 4 + at[4]];
                const std::size_t last = i + 4 + size - 1;
                if (nameEnd < last && nextNul[nameEnd + 1] == last && crcMatches(at + 4, size)) return base + i;
            }
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace

uint64_t findMainHeader(lzh::InputFile &file, uint64_t searchLimit) {
    // An archive that starts the file is taken as it is.
    std::vector<uint8_t> buffer(kLongestBlock);
    file.seek(0);
    const std::size_t got = file.read(buffer.data(), kLongestBlock);
    if (searchLimit > 0 && isMainHeader(buffer.data(), got)) return 0;
    if (auto found = searchHeader(file, 1, std::min(file.size(), searchLimit), true)) return *found;
    throw Error(ErrorKind::NotAnArchive, "not an ARJ archive: " + file.path());
}

std::optional<uint64_t> findFileHeader(lzh::InputFile &file, uint64_t from) {
    return searchHeader(file, from, file.size(), false);
}

ArchiveInfo parseMainHeader(const HeaderBlock &block, const std::string &file) {
    const std::vector<uint8_t> &b = block.basic;
    Strings strings = readStrings(b, file, block.offset);
    if (b[6] != kTypeMainHeader) broken(file, block.offset, "not a main header");
    const std::size_t fixed = b[0];
    ArchiveInfo info;
    info.archiverVersion = b[1];
    info.minimumVersion = b[2];
    info.hostOs = b[3];
    info.flags = b[4];
    info.created = timeFromField(u32(&b[8]), info.hostOs);
    info.modified = timeFromField(u32(&b[12]), info.hostOs);
    if (fixed > 28) info.encryptionVersion = b[28];
    if (fixed > 29) info.lastChapter = b[29];
    info.storedName = std::move(strings.name);
    info.comment = commentOf(strings.comment, info.hostOs);
    info.start = block.offset;
    return info;
}

Member parseFileHeader(const HeaderBlock &block, std::size_t volume, const std::string &file) {
    const std::vector<uint8_t> &b = block.basic;
    Strings strings = readStrings(b, file, block.offset);
    const std::size_t fixed = b[0];
    Member m;
    m.archiverVersion = b[1];
    m.minimumVersion = b[2];
    m.hostOs = b[3];
    m.flags = b[4];
    m.method = b[5];
    m.fileType = b[6];
    m.timeField = u32(&b[8]);
    m.modified = timeFromField(m.timeField, m.hostOs);
    m.compressedSize = u32(&b[12]);
    m.originalSize = u32(&b[16]);
    m.crc = u32(&b[20]);
    m.nameOffset = u16(&b[24]);
    m.modeField = u16(&b[26]);
    m.firstChapter = b[28];
    m.lastChapter = b[29];
    Part part;
    part.volume = volume;
    part.headerOffset = block.offset;
    part.dataOffset = block.end;
    part.compressedSize = m.compressedSize;
    part.originalSize = m.originalSize;
    part.crc = m.crc;
    part.method = m.method;
    part.flags = m.flags;
    if (fixed >= 34) part.fileOffset = u32(&b[30]);
    if (fixed >= 42) {
        // arj 3.x: access and creation times; 0 where the writer had none.
        if (uint32_t field = u32(&b[34])) m.accessed = timeFromField(field, m.hostOs);
        if (uint32_t field = u32(&b[38])) m.created = timeFromField(field, m.hostOs);
    }
    m.parts.push_back(part);

    m.storedName = std::move(strings.name);
    decodePath(m, plugin::NameEncoding::Utf8);
    m.comment = commentOf(strings.comment, m.hostOs);
    if (m.fileType == kTypeUnixSpecial) m.special = parseUnixSpecial(block.unixSpecial);
    return m;
}

void decodePath(Member &m, plugin::NameEncoding archiveWide) {
    const bool msDosHost = !hostUsesUnixFields(m.hostOs);
    plugin::DecodedName decoded =
        plugin::decodeArchiveName(m.storedName, msDosHost ? archiveWide : plugin::NameEncoding::Utf8);
    m.nameConverted = decoded.converted;
    std::string path = std::move(decoded.text);
    // MS-DOS-style hosts may store '\' between components.
    if (msDosHost) path = plugin::slashSeparated(path, !m.nameConverted);
    while (!path.empty() && path.back() == '/') path.pop_back();
    m.path = std::move(path);
}

void decodePaths(std::vector<Member> &members) {
    std::vector<std::string> unmarked;
    for (const Member &m : members)
        if (!hostUsesUnixFields(m.hostOs)) unmarked.push_back(m.storedName);
    const plugin::NameEncoding archiveWide = plugin::chooseNameEncoding(unmarked);
    if (archiveWide == plugin::NameEncoding::Utf8) return;  // as parseFileHeader decoded them
    for (Member &m : members) decodePath(m, archiveWide);
}

}  // namespace mizuru::arj
