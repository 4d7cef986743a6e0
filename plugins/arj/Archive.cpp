#include "plugins/arj/Archive.h"

#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include "plugins/arj/Header.h"
#include "plugins/lzh/Error.h"

namespace mizuru::arj {
namespace {

// The engine's own errors for those of the LZH code it shares (files, bit reader, decoder).
Error translated(const lzh::Error &e, const std::string &context) {
    ErrorKind kind = ErrorKind::BadData;
    switch (e.kind()) {
        case lzh::ErrorKind::Truncated: kind = ErrorKind::Truncated; break;
        case lzh::ErrorKind::Cancelled: return Error(ErrorKind::Cancelled, e.what());
        case lzh::ErrorKind::Open: return Error(ErrorKind::Open, e.what());
        case lzh::ErrorKind::Read: return Error(ErrorKind::Read, e.what());
        case lzh::ErrorKind::Write: return Error(ErrorKind::Write, e.what());
        default: break;
    }
    return Error(kind, std::string(e.what()) + context);
}

bool isRegularFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the extension of the last path component starts (after its '.'), or npos.
std::size_t extensionStart(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot + 1;
}

// The number of the volume `path` names: 0 for name.arj, 1 for name.a01, 100 for name.100.
unsigned volumeNumber(const std::string &path) {
    const std::size_t at = extensionStart(path);
    if (at == std::string::npos || path.size() - at != 3) return 0;
    auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(path[at + i])) != 0; };
    if (!digit(1) || !digit(2)) return 0;
    return static_cast<unsigned>(std::stoul(path.substr(digit(0) ? at : at + 1)));
}

}  // namespace

std::string nextVolumeName(const std::string &previous, unsigned index) {
    const std::size_t at = extensionStart(previous);
    const std::string stem = at == std::string::npos ? previous + "." : previous.substr(0, at);
    char first = 'a';
    if (at != std::string::npos && at < previous.size() && !std::isdigit(static_cast<unsigned char>(previous[at])))
        first = previous[at];
    char number[8];
    if (index < 100)
        std::snprintf(number, sizeof number, "%c%02u", first, index);
    else
        std::snprintf(number, sizeof number, "%03u", index % 1000);
    return stem + number;
}

ArchiveReader::ArchiveReader(const std::string &path, const OpenOptions &options) : salvage_(options.salvage) {
    try {
        volumes_.push_back(path);
        unsigned number = volumeNumber(path);
        for (;;) {
            const std::size_t index = volumes_.size() - 1;
            const bool more = readVolume(index, index == 0 ? options.searchLimit : UINT64_MAX);
            if (!more || !options.followVolumes) break;
            std::string next = nextVolumeName(volumes_.back(), ++number);
            if (number > 999 || !isRegularFile(next)) {
                missingVolume_ = next;
                break;
            }
            volumes_.push_back(std::move(next));
        }
    } catch (const lzh::Error &e) {
        throw translated(e, "");
    }
    decodePaths(members_);
    if (continuing_) {
        members_.back().missingLaterVolume = true;
        if (missingVolume_.empty()) missingVolume_ = nextVolumeName(volumes_.back(), volumeNumber(volumes_.back()) + 1);
    }
}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::readVolume(std::size_t index, uint64_t searchLimit) {
    const std::string &path = volumes_[index];
    file_ = std::make_unique<lzh::InputFile>(path);
    fileVolume_ = index;
    lzh::InputFile &file = *file_;
    const uint64_t start = findMainHeader(file, searchLimit);
    std::optional<HeaderBlock> block = readHeaderBlock(file, start);
    if (!block) throw Error(ErrorKind::HeaderBroken, path + ": no main header");
    ArchiveInfo volumeInfo = parseMainHeader(*block, path);
    if (index == 0) info_ = volumeInfo;
    bool firstInVolume = true;
    for (uint64_t at = block->end;;) {
        if (salvage_ && at >= file.size()) {
            endMarkerMissing_ = damage_.empty();
            break;
        }
        std::optional<Member> member;
        try {
            block = readHeaderBlock(file, at);
            if (!block) break;  // the end-of-archive marker
            member = parseFileHeader(*block, index, path);
        } catch (const Error &e) {
            const bool damage = e.kind() == ErrorKind::HeaderBroken || e.kind() == ErrorKind::HeaderCrc ||
                                e.kind() == ErrorKind::Truncated;
            if (!salvage_ || !damage) throw;
            const std::optional<uint64_t> next = skipDamage(path, at, e, at + 1);
            if (!next) break;
            at = *next;
            continue;
        }
        const Part &part = member->parts.front();
        if (part.dataOffset + part.compressedSize > file.size()) {
            Error cut(ErrorKind::Truncated, path + ": the archive ends inside " + member->path);
            if (!salvage_) throw cut;
            // The volume was cut, or the size is wrong and another header follows the data.
            member->damage = cut;
            const uint64_t dataAt = part.dataOffset;
            addMember(std::move(*member), firstInVolume, path);
            firstInVolume = false;
            const std::optional<uint64_t> next = findFileHeader(file, dataAt);
            if (!next) break;
            at = *next;
            continue;
        }
        at = part.dataOffset + part.compressedSize;
        addMember(std::move(*member), firstInVolume, path);
        firstInVolume = false;
    }
    return (volumeInfo.flags & kFlagVolume) != 0;
}

std::optional<uint64_t> ArchiveReader::skipDamage(const std::string &path, uint64_t offset, const Error &error,
                                                  uint64_t searchFrom) {
    lzh::InputFile &file = *file_;
    const std::optional<uint64_t> next = findFileHeader(file, searchFrom);
    Damage damage{path, offset, error.kind(), error.what()};
    if (next) damage.message += "; reading went on at offset " + std::to_string(*next);
    damage_.push_back(std::move(damage));
    return next;
}

void ArchiveReader::addMember(Member member, bool firstInVolume, const std::string &path) {
    Part &part = member.parts.front();
    if (part.flags & kFlagExtFile) {
        if (continuing_ && firstInVolume) {
            Member &previous = members_.back();
            const Part &last = previous.parts.back();
            if (previous.storedName != member.storedName || part.fileOffset != last.fileOffset + last.originalSize)
                throw Error(ErrorKind::HeaderBroken, path + ": " + member.path + " does not continue " + previous.path);
            previous.originalSize += part.originalSize;
            previous.compressedSize += part.compressedSize;
            previous.parts.push_back(part);
            continuing_ = (part.flags & kFlagVolume) != 0;
            return;
        }
        member.startsInEarlierVolume = true;
    }
    // A member that should have continued here did not.
    if (continuing_) members_.back().missingLaterVolume = true;
    continuing_ = (part.flags & kFlagVolume) != 0;
    members_.push_back(std::move(member));
}

lzh::InputFile &ArchiveReader::volumeFile(std::size_t index) {
    if (!file_ || fileVolume_ != index) {
        file_ = std::make_unique<lzh::InputFile>(volumes_[index]);
        fileVolume_ = index;
    }
    return *file_;
}

void ArchiveReader::extract(const Member &member, ByteSink &sink, const Progress &progress) {
    if (member.damage) throw *member.damage;
    const std::string &name = member.path;
    if (member.isGarbled()) throw Error(ErrorKind::Encrypted, name + " is encrypted (garbled); not extracted");
    if (member.isDirectory() || member.isVolumeLabel() || member.isChapterLabel()) return;
    if (member.special)
        throw Error(ErrorKind::Unsupported, name + " is a UNIX special file (link, FIFO or device); not extracted");
    if (!member.isFile())
        throw Error(ErrorKind::Unsupported, name + " has the unknown file type " + std::to_string(member.fileType));
    if (member.startsInEarlierVolume)
        throw Error(ErrorKind::Volume, name + " begins in an earlier volume; open the first one");
    if (member.missingLaterVolume)
        throw Error(ErrorKind::Volume, name + " continues in a volume that is missing: " + missingVolume_);

    uint64_t before = 0;
    for (const Part &part : member.parts) {
        if (!canDecode(part.method))
            throw Error(ErrorKind::Method, "unsupported method " + std::to_string(part.method) + " for " + name);
        Progress partProgress;
        if (progress) partProgress = [&](uint64_t done) { return progress(before + done); };
        uint32_t crc = 0;
        try {
            lzh::RangeSource source(volumeFile(part.volume), part.dataOffset, part.compressedSize);
            crc = decodeData(part.method, source, part.compressedSize, part.originalSize, sink, partProgress);
        } catch (const lzh::Error &e) {
            throw translated(e, " in " + name);
        } catch (const Error &e) {
            if (e.kind() == ErrorKind::Cancelled) throw;
            throw Error(e.kind(), std::string(e.what()) + " in " + name);
        }
        if (part.method != kMethodNoDataNoCrc && crc != part.crc)
            throw Error(ErrorKind::DataCrc, "CRC error in " + name);
        before += part.originalSize;
    }
    if (progress && !progress(before)) throw Error(ErrorKind::Cancelled, "cancelled");
}

void ArchiveReader::verify(const Member &member, const Progress &progress) {
    if (member.damage) throw *member.damage;
    if (member.special && !member.isGarbled()) return;  // no data: the header was all there is to check
    lzh::NullSink sink;
    extract(member, sink, progress);
}

bool looksLikeArchive(const std::string &path, uint64_t searchLimit) noexcept {
    try {
        lzh::InputFile file(path);
        findMainHeader(file, searchLimit);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace mizuru::arj
