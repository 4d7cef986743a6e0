#include "plugins/lzh/Archive.h"

#include <algorithm>
#include <cstring>

#include "plugins/common/ExecutableStub.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"

namespace mizuru::lzh {
namespace {

// A self-extracting program in front of an archive is searched this far.
constexpr uint64_t kSfxSearchLimit = 1 << 20;

// What the candidates may read in vain while a header is searched for behind damage: a header
// may claim up to 1 MiB, so a file crowded with near-headers could otherwise keep the search
// reading for a long time.
constexpr uint64_t kSearchBudget = 64ull << 20;

// The bytes a candidate header needs for startsLikeHeader().
constexpr std::size_t kHeaderPrefix = 21;

// Whether the bytes could begin a header: a method id "-l??-" and a header level up to 3.
bool startsLikeHeader(const uint8_t *p) { return p[2] == '-' && p[3] == 'l' && p[6] == '-' && p[20] <= 3; }

bool startsLikeHeaderAt(InputFile &file, uint64_t offset) {
    uint8_t prefix[kHeaderPrefix];
    file.seek(offset);
    return file.readExact(prefix, sizeof prefix) && startsLikeHeader(prefix);
}

// Damage that a reader can step over: a header that does not read, or that the file cuts.
bool isHeaderDamage(ErrorKind kind) {
    return kind == ErrorKind::HeaderBroken || kind == ErrorKind::HeaderCrc || kind == ErrorKind::Truncated;
}

// Passes bytes through while counting them and their CRC.
class CountingSource : public ByteSource {
public:
    explicit CountingSource(ByteSource &inner) : inner_(inner) {}
    std::size_t read(uint8_t *data, std::size_t size) override {
        std::size_t got = inner_.read(data, size);
        crc = crc16Update(crc, data, got);
        count += got;
        return got;
    }
    uint64_t count = 0;
    uint16_t crc = 0;

private:
    ByteSource &inner_;
};

// Finds the first header: at offset 0, right after one of our ELF self-extracting programs, or
// searched for behind an "MZ" program.
uint64_t findStart(InputFile &file) {
    if (looksLikeHeaderAt(file, 0)) return 0;
    uint8_t first[4] = {};
    file.seek(0);
    if (file.size() == 1 && file.readExact(first, 1) && first[0] == 0)
        return 0;  // an archive without members: just the end marker
    file.seek(0);
    const std::size_t head = static_cast<std::size_t>(std::min<uint64_t>(file.size(), sizeof first));
    file.readExact(first, head);
    const plugin::ProgramKind program = plugin::programKindOf(first, head);
    if (program == plugin::ProgramKind::Elf) {
        const uint64_t start = plugin::elfImageLength(
            [&file](uint64_t offset, void *buffer, std::size_t size) {
                file.seek(offset);
                return file.readExact(static_cast<uint8_t *>(buffer), size);
            },
            file.size());
        uint8_t end = 1;
        const bool endMarkerOnly =
            start > 0 && start + 1 == file.size() && (file.seek(start), file.readExact(&end, 1)) && end == 0;
        if (start > 0 && (endMarkerOnly || looksLikeHeaderAt(file, start))) return start;
    }
    if (program != plugin::ProgramKind::Dos) throw Error(ErrorKind::NotAnArchive, "not an LZH archive: " + file.path());
    std::size_t scan = static_cast<std::size_t>(std::min<uint64_t>(file.size(), kSfxSearchLimit));
    std::vector<uint8_t> bytes(scan);
    file.seek(0);
    file.readExact(bytes.data(), scan);
    for (std::size_t i = 2; i + 7 <= scan; ++i) {
        if (bytes[i + 2] == '-' && bytes[i + 3] == 'l' && bytes[i + 6] == '-' && looksLikeHeaderAt(file, i)) return i;
    }
    throw Error(ErrorKind::NotAnArchive, "not an LZH archive: " + file.path());
}

void checkCrc(const Member &m, uint16_t crc) {
    if (crc != m.crc) throw Error(ErrorKind::DataCrc, "CRC error in " + m.path);
}

// The member record of a level-2 header this writer has just written.
Member memberWritten(const NewHeader &header, uint64_t headerAt, std::size_t headerSize) {
    Member m;
    m.method = header.method;
    m.level = 2;
    m.compressedSize = header.compressedSize;
    m.originalSize = header.originalSize;
    m.mtime = header.mtime;
    m.crc = header.crc;
    m.osId = kOsUnix;
    m.unixMode = header.unixMode;
    m.path = header.path;
    m.headerOffset = headerAt;
    m.headerSize = headerSize;
    return m;
}

}  // namespace

const char *methodId(Method method) {
    switch (method) {
        case Method::Store: return "-lh0-";
        case Method::Lh5: return "-lh5-";
        case Method::Lh6: return "-lh6-";
        case Method::Lh7: return "-lh7-";
    }
    return "-lh5-";
}

ArchiveReader::ArchiveReader(const std::string &path, ReadMode mode) : file_(path), searchBudget_(kSearchBudget) {
    const bool salvage = mode == ReadMode::Salvage;
    // Salvaging, a damaged first header is damage like any other, not a sign of another format.
    start_ = salvage && startsLikeHeaderAt(file_, 0) ? 0 : findStart(file_);
    uint64_t at = start_;
    for (;;) {
        if (at >= file_.size()) {
            endMarkerMissing_ = damage_.empty();
            break;
        }
        file_.seek(at);
        std::optional<Member> member;
        try {
            member = readHeader(file_);
        } catch (const Error &e) {
            if (!salvage || !isHeaderDamage(e.kind())) throw;
            std::optional<uint64_t> next = skipDamage(at, e, at + 1);
            if (!next) break;
            at = *next;
            continue;
        }
        if (!member) break;  // the end marker
        // Compared as what is left after the header: a 64-bit size from an extended header
        // could otherwise wrap the end offset back onto this header and loop forever.
        if (member->compressedSize > file_.size() - member->dataOffset()) {
            Error cut(ErrorKind::Truncated, "the archive ends inside " + member->path);
            if (!salvage) throw cut;
            // The file was cut, or the size is wrong and another header follows the data.
            member->damage = cut;
            const uint64_t dataAt = member->dataOffset();
            members_.push_back(std::move(*member));
            std::optional<uint64_t> next = findHeaderFrom(dataAt);
            if (!next) break;
            at = *next;
            continue;
        }
        at = member->endOffset();
        members_.push_back(std::move(*member));
    }
    decodePaths(members_);
}

std::optional<uint64_t> ArchiveReader::skipDamage(uint64_t offset, const Error &error, uint64_t searchFrom) {
    std::optional<uint64_t> next = findHeaderFrom(searchFrom);
    Damage damage{offset, error.kind(), error.what()};
    if (next)
        damage.message += "; reading went on at offset " + std::to_string(*next);
    else if (searchBudget_ == 0)
        damage.message += "; no further member was searched for";
    damage_.push_back(std::move(damage));
    return next;
}

std::optional<uint64_t> ArchiveReader::findHeaderFrom(uint64_t from) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::vector<uint8_t> chunk(kChunk);
    for (uint64_t at = from; at + kHeaderPrefix <= file_.size() && searchBudget_ > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, file_.size() - at));
        file_.seek(at);
        if (!file_.readExact(chunk.data(), n)) return std::nullopt;
        for (std::size_t i = 0; i + kHeaderPrefix <= n; ++i) {
            if (!startsLikeHeader(chunk.data() + i)) continue;
            const uint64_t candidate = at + i;
            if (looksLikeHeaderAt(file_, candidate)) return candidate;
            const uint64_t spent = file_.position() > candidate ? file_.position() - candidate : 0;
            searchBudget_ = spent >= searchBudget_ ? 0 : searchBudget_ - spent;
            if (searchBudget_ == 0) return std::nullopt;
        }
        if (at + n >= file_.size()) break;
        at += n - kHeaderPrefix + 1;  // the next chunk starts with the positions not tried yet
    }
    return std::nullopt;
}

void ArchiveReader::extract(const Member &member, ByteSink &sink, const Progress &progress) {
    if (member.damage) throw *member.damage;
    if (member.method == "-lhd-" || member.isSymlink()) return;
    if (!canDecode(member.method))
        throw Error(ErrorKind::Method, "unsupported method " + member.method + " for " + member.path);
    RangeSource source(file_, member.dataOffset(), member.compressedSize);
    try {
        const uint16_t crc =
            decodeMember(member.method, source, member.compressedSize, member.originalSize, sink, progress);
        if (member.hasCrc) checkCrc(member, crc);
    } catch (const Error &e) {
        if (e.kind() == ErrorKind::Truncated || e.kind() == ErrorKind::HuffmanTable ||
            e.kind() == ErrorKind::HeaderBroken)
            throw Error(e.kind(), std::string(e.what()) + " in " + member.path);
        throw;
    }
}

void ArchiveReader::verify(const Member &member, const Progress &progress) {
    NullSink sink;
    extract(member, sink, progress);
}

bool looksLikeArchive(const std::string &path) {
    try {
        InputFile file(path);
        findStart(file);
        return true;
    } catch (const Error &) {
        return false;
    }
}

void ArchiveWriter::copyMember(InputFile &from, const Member &member) {
    RangeSource source(from, member.headerOffset, member.headerSize + member.compressedSize);
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t left = member.headerSize + member.compressedSize;
    while (left > 0) {
        std::size_t got = source.read(buffer.data(), buffer.size());
        if (got == 0) throw Error(ErrorKind::Truncated, "the archive ends inside " + member.path);
        out_.write(buffer.data(), got);
        left -= got;
    }
}

Member ArchiveWriter::addFile(const FileInfo &info, ByteSource &data, Method method, const Progress &progress,
                              const EncoderTuning *tuning) {
    if (info.sizeHint != UINT64_MAX && info.sizeHint > 0xFFFFFFFFu)
        throw Error(ErrorKind::TooLarge, "larger than 4 GiB, too large for an LZH member: " + info.name);
    NewHeader header;
    header.method = methodId(method);
    header.path = info.name;
    header.mtime = info.mtime;
    header.unixMode = info.mode;
    const uint64_t headerAt = out_.position();
    std::vector<uint8_t> bytes = buildLevel2Header(header);
    out_.write(bytes.data(), bytes.size());
    const uint64_t dataAt = out_.position();

    bool stored = method == Method::Store || info.sizeHint == 0;
    if (!stored) {
        int bits = method == Method::Lh5 ? 13 : method == Method::Lh6 ? 15 : 16;
        // Packing pays only when the result is smaller than the file.
        uint64_t limit = info.sizeHint == UINT64_MAX ? UINT64_MAX : info.sizeHint - 1;
        EncodeResult r = encodeLh(bits, data, out_, limit, progress, tuning ? *tuning : EncoderTuning::forWindow(bits));
        if (r.fitted && r.compressedSize < r.originalSize) {
            header.compressedSize = r.compressedSize;
            header.originalSize = r.originalSize;
            header.crc = r.crc;
        } else {
            stored = true;
            out_.truncateTo(dataAt);
            if (!data.rewind()) throw Error(ErrorKind::Read, "cannot reread " + info.name + " to store it");
        }
    }
    if (stored) {
        header.method = methodId(Method::Store);
        CountingSource counted(data);
        std::vector<uint8_t> buffer(256 * 1024);
        uint64_t reported = 0;
        while (std::size_t got = counted.read(buffer.data(), buffer.size())) {
            out_.write(buffer.data(), got);
            if (progress && counted.count - reported >= (1u << 20)) {
                reported = counted.count;
                if (!progress(reported)) throw Error(ErrorKind::Cancelled, "cancelled");
            }
        }
        header.compressedSize = header.originalSize = counted.count;
        header.crc = counted.crc;
    }
    bytes = buildLevel2Header(header);
    out_.patch(headerAt, bytes.data(), bytes.size());

    return memberWritten(header, headerAt, bytes.size());
}

Member ArchiveWriter::addDirectory(const FileInfo &info) {
    NewHeader header;
    header.method = "-lhd-";
    header.path = info.name;
    header.mtime = info.mtime;
    header.unixMode = static_cast<uint16_t>(kModeDirectory | (info.mode & 07777));
    const uint64_t headerAt = out_.position();
    std::vector<uint8_t> bytes = buildLevel2Header(header);
    out_.write(bytes.data(), bytes.size());
    return memberWritten(header, headerAt, bytes.size());
}

void ArchiveWriter::finish() {
    const uint8_t end = 0;
    out_.write(&end, 1);
    out_.finish();
}

}  // namespace mizuru::lzh
