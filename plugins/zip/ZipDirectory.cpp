#include "plugins/zip/ZipDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <zlib.h>

#include "mizuru/arcapi.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/NameConversion.h"
#include "plugins/zip/ZipLayout.h"
#include "plugins/zip/ZipNames.h"

namespace mizuru::zip::detail {

namespace {

[[noreturn]] void broken(const std::string &path) {
    throw ZipError(MZ_ERROR_HEADER_BROKEN, "broken central directory in " + path);
}

// Reads the extra fields: the Zip64 one fills the sizes and the offset that overflowed and
// is dropped from `entry.extra` (a writer makes a new one when it needs one).
void readExtra(CentralEntry &entry, const unsigned char *extra, std::size_t length, const std::string &path) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        const uint16_t id = get16(extra + at), size = get16(extra + at + 2);
        if (at + 4 + size > length) break;  // a cut field: kept as it is, as other readers do
        if (id == kZip64Extra) {
            const unsigned char *field = extra + at + 4;
            std::size_t used = 0;
            auto take = [&](uint64_t &value) {
                if (used + 8 > size) broken(path);
                value = get64(field + used);
                used += 8;
            };
            if (entry.size == kMax32) take(entry.size);
            if (entry.compressedSize == kMax32) take(entry.compressedSize);
            if (entry.localHeader == kMax32) take(entry.localHeader);
        } else {
            entry.extra.append(reinterpret_cast<const char *>(extra + at), 4 + size);
        }
        at += 4 + size;
    }
    if (at < length) entry.extra.append(reinterpret_cast<const char *>(extra + at), length - at);
}

// MS-DOS and Windows archivers mark a folder by its attribute alone, its name without the
// trailing '/' that other writers give it; a Unix mode can say so too.
bool isDirectoryByAttributes(const CentralEntry &entry, const MemberInfo &m) {
    constexpr uint32_t kDosDirectory = 0x10;
    // A folder holds no data: stored empty, or the two bytes of an empty deflate stream.
    if (entry.size != 0 || entry.compressedSize > 2) return false;
    const uint32_t mode = m.unixMode();
    if (mode != 0) return S_ISDIR(mode);
    return (entry.externalAttributes & kDosDirectory) != 0;
}

MemberInfo memberInfoOf(const CentralEntry &entry, uint64_t index, plugin::DecodedName name) {
    MemberInfo m;
    m.index = index;
    m.hostSystem = static_cast<uint8_t>(entry.versionMadeBy >> 8);
    m.name = std::move(name.text);
    m.nameConverted = name.converted;
    m.size = entry.size;
    m.compressedSize = entry.compressedSize;
    m.crc = entry.crc;
    m.method = entry.method;
    m.encrypted = (entry.flags & kFlagEncrypted) != 0;
    m.mtime = memberTime(entry);
    m.externalAttributes = entry.externalAttributes;
    m.isDirectory = !m.name.empty() && m.name.back() == '/';
    if (!m.isDirectory && !m.name.empty() && isDirectoryByAttributes(entry, m)) {
        m.name += '/';
        m.isDirectory = true;
    }
    m.isSymlink = !m.isDirectory && S_ISLNK(m.unixMode());
    return m;
}

}  // namespace

namespace {
// The Unix time field: a flags byte, then the modification time when bit 0 is set.
const unsigned char *unixTime(const CentralEntry &entry) {
    const auto *extra = reinterpret_cast<const unsigned char *>(entry.extra.data());
    for (std::size_t at = 0; at + 4 <= entry.extra.size();) {
        const uint16_t id = get16(extra + at), size = get16(extra + at + 2);
        if (at + 4 + size > entry.extra.size()) break;
        if (id == kExtendedTimestamp && size >= 5 && (extra[at + 4] & 1) != 0) return extra + at + 5;
        at += 4 + size;
    }
    return nullptr;
}
}  // namespace

time_t memberTime(const CentralEntry &entry) {
    if (const unsigned char *time = unixTime(entry)) return static_cast<time_t>(static_cast<int32_t>(get32(time)));
    return plugin::fromDosDateTime(entry.dosDate, entry.dosTime);
}

bool hasUnixTime(const CentralEntry &entry) { return unixTime(entry) != nullptr; }

ZipDirectory::ZipDirectory(const std::string &path, Reading reading)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (!fd_) {
        if (errno == ENOENT) throw ZipError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + path);
        throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path + ": " + std::strerror(errno));
    }
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "not a regular file: " + path);
    if (st.st_size == 0) return;  // an empty archive, as a fresh one is before its first member
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    const auto where = locateCentralDirectory(path);
    unsigned char first[4];
    const bool startsWithMember = readAt(0, first, sizeof first) && get32(first) == kLocalSignature;
    try {
        if (!where) throw ZipError(MZ_ERROR_NOT_ARC_FILE, "not a ZIP archive: " + path);
        readCentralDirectory(*where);
        if (reading == Reading::Salvage) correctWrongOffset(*where);
    } catch (const ZipError &e) {
        if (reading == Reading::Strict || !startsWithMember || e.code() == MZ_ERROR_CANNOT_READ) throw;
        damage_ = {MZ_ERROR_HEADER_BROKEN, (where ? "the central directory of " + path + " is broken"
                                                  : "no central directory at the end of " + path + " (cut short?)") +
                                               ": members read from their own headers"};
        entries_.clear();
        comment_.clear();
        readMemberHeaders(fileSize);
    }
    describeMembers();
}

void ZipDirectory::readCentralDirectory(const CentralDirectoryLocation &where) {
    if (where.cdSize > kMaxCentralDirectory) {
        throw ZipError(MZ_ERROR_MORE_HEAP_MEMORY, "the central directory of " + path_ + " is too large");
    }
    dataEnd_ = where.actualCdOffset();
    std::vector<unsigned char> cd(static_cast<std::size_t>(where.cdSize));
    if (!readAt(dataEnd_, cd.data(), cd.size())) broken(path_);
    // The comment of the archive follows its end record.
    unsigned char end[22];
    if (readAt(where.eocdPos, end, sizeof end)) {
        comment_.resize(get16(end + 20));
        if (!readAt(where.eocdPos + sizeof end, comment_.data(), comment_.size())) comment_.clear();
    }

    std::size_t pos = 0;
    entries_.reserve(static_cast<std::size_t>(where.entries));
    for (uint64_t i = 0; i < where.entries; ++i) {
        if (pos + kCentralHeaderSize > cd.size() || get32(&cd[pos]) != kCentralSignature) broken(path_);
        const unsigned char *h = &cd[pos];
        const std::size_t nameLength = get16(h + 28), extraLength = get16(h + 30), commentLength = get16(h + 32);
        if (pos + kCentralHeaderSize + nameLength + extraLength + commentLength > cd.size()) broken(path_);
        CentralEntry e;
        e.versionMadeBy = get16(h + 4);
        e.versionNeeded = get16(h + 6);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.dosTime = get16(h + 12);
        e.dosDate = get16(h + 14);
        e.crc = get32(h + 16);
        e.compressedSize = get32(h + 20);
        e.size = get32(h + 24);
        e.internalAttributes = get16(h + 36);
        e.externalAttributes = get32(h + 38);
        e.localHeader = get32(h + 42);
        const char *text = reinterpret_cast<const char *>(h + kCentralHeaderSize);
        e.name.assign(text, nameLength);
        readExtra(e, h + kCentralHeaderSize + nameLength, extraLength, path_);
        e.comment.assign(text + nameLength + extraLength, commentLength);
        // An offset that points nowhere spoils this member only (dataOffset says so when it is
        // read); the others are still listed and extracted.
        e.localHeader += static_cast<uint64_t>(where.shift);
        entries_.push_back(std::move(e));
        pos += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
}

void ZipDirectory::correctWrongOffset(const CentralDirectoryLocation &where) {
    if (where.shift == 0 || entries_.empty()) return;
    // A stub in front moves every member by the same length as the central directory: the
    // first member's header then stands at its offset plus that length. When it stands at
    // the offset itself, the end record is what is wrong.
    const auto first = std::min_element(entries_.begin(), entries_.end(),
                                        [](const auto &a, const auto &b) { return a.localHeader < b.localHeader; });
    const uint64_t shift = static_cast<uint64_t>(where.shift);
    unsigned char signature[4];
    auto headerAt = [&](uint64_t at) { return readAt(at, signature, 4) && get32(signature) == kLocalSignature; };
    if (headerAt(first->localHeader) || !headerAt(first->localHeader - shift)) return;
    for (auto &e : entries_) e.localHeader -= shift;
    damage_ = {MZ_ERROR_HEADER_BROKEN, "the end record of " + path_ + " puts the central directory " +
                                           std::to_string(where.shift) +
                                           " bytes off: members read where the central directory says"};
}

namespace {

// Salvaging a member whose header leaves its sizes to a data descriptor: where its data ends,
// found by decoding it (deflate), else by the descriptor's signature followed by a compressed
// size that matches. Returns the compressed size; fills `entry` from the descriptor.
std::optional<uint64_t> findDescriptor(const ZipDirectory &zip, CentralEntry &entry, uint64_t data, uint64_t fileSize) {
    uint64_t end = 0;
    if (entry.method == kDeflate) {
        // Decoding finds the end for sure; a stream that decodes to more than 1 GiB is left to
        // the search below (a bomb would keep salvaging busy for long).
        z_stream inflater{};
        if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return std::nullopt;
        std::vector<unsigned char> in(64 * 1024), out(64 * 1024);
        uint64_t at = data;
        int rc = Z_OK;
        while (rc == Z_OK && inflater.total_out < (uLong{1} << 30)) {
            if (inflater.avail_in == 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(in.size(), fileSize - at));
                if (n == 0 || !zip.readAt(at, in.data(), n)) break;
                at += n;
                inflater.next_in = in.data();
                inflater.avail_in = static_cast<uInt>(n);
            }
            inflater.next_out = out.data();
            inflater.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&inflater, Z_NO_FLUSH);
        }
        if (rc == Z_STREAM_END) end = at - inflater.avail_in;
        inflateEnd(&inflater);
    }
    if (end == 0) {
        // The descriptor's signature, then CRC and sizes, with the compressed size counting
        // from `data`.
        std::vector<unsigned char> window(64 * 1024 + 16);
        for (uint64_t at = data; at < fileSize && end == 0; at += 64 * 1024) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(window.size(), fileSize - at));
            if (!zip.readAt(at, window.data(), n)) return std::nullopt;
            for (std::size_t i = 0; i + 16 <= n && i < 64 * 1024; ++i) {
                if (get32(&window[i]) == kDescriptorSignature && get32(&window[i + 8]) == at + i - data) {
                    end = at + i;
                    break;
                }
            }
        }
        if (end == 0) return std::nullopt;
    }
    // The descriptor: an optional signature, the CRC, then the sizes (8 bytes each for Zip64).
    unsigned char descriptor[24];
    const std::size_t got = static_cast<std::size_t>(std::min<uint64_t>(sizeof descriptor, fileSize - end));
    if (got < 12 || !zip.readAt(end, descriptor, got)) return std::nullopt;
    const std::size_t skip = get32(descriptor) == kDescriptorSignature ? 4 : 0;
    if (got < skip + 12) return std::nullopt;
    entry.crc = get32(descriptor + skip);
    entry.compressedSize = end - data;
    // Zip64 sizes when the 8-byte compressed size matches and no header follows the 4-byte form
    // (an empty member's two forms agree on the compressed size).
    auto headerAt = [&](uint64_t at) {
        unsigned char signature[4];
        return zip.readAt(at, signature, 4) &&
               (get32(signature) == kLocalSignature || get32(signature) == kCentralSignature);
    };
    const bool wide =
        got >= skip + 20 && get64(descriptor + skip + 4) == entry.compressedSize && !headerAt(end + skip + 12);
    entry.size = wide ? get64(descriptor + skip + 12) : get32(descriptor + skip + 8);
    return end + skip + (wide ? 20 : 12);
}

}  // namespace

void ZipDirectory::readMemberHeaders(uint64_t fileSize) {
    dataEnd_ = fileSize;
    uint64_t at = 0;
    unsigned char h[kLocalHeaderSize];
    while (at < fileSize && readAt(at, h, sizeof h) && get32(h) == kLocalSignature) {
        CentralEntry e;
        e.versionNeeded = get16(h + 4);
        e.versionMadeBy = e.versionNeeded & 0xFF;  // no host recorded here: read as MS-DOS names
        e.flags = get16(h + 6);
        e.method = get16(h + 8);
        e.dosTime = get16(h + 10);
        e.dosDate = get16(h + 12);
        e.crc = get32(h + 14);
        e.compressedSize = get32(h + 18);
        e.size = get32(h + 22);
        e.localHeader = at;
        const std::size_t nameLength = get16(h + 26), extraLength = get16(h + 28);
        std::vector<unsigned char> variable(nameLength + extraLength);
        if (!readAt(at + kLocalHeaderSize, variable.data(), variable.size())) break;
        e.name.assign(reinterpret_cast<const char *>(variable.data()), nameLength);
        try {
            readExtra(e, variable.data() + nameLength, extraLength, path_);
        } catch (const ZipError &) {
            break;  // a Zip64 field without its sizes: where the member ends is unknown
        }
        const uint64_t data = at + kLocalHeaderSize + nameLength + extraLength;
        if (data > fileSize || e.compressedSize > fileSize - data) {
            entries_.push_back(std::move(e));  // listed; reading it says its data runs past the end
            break;
        }
        uint64_t next = data + e.compressedSize;
        if ((e.flags & kFlagDataDescriptor) != 0 && e.compressedSize == 0) {
            const auto after = findDescriptor(*this, e, data, fileSize);
            if (!after) {
                entries_.push_back(std::move(e));  // listed; its data cannot be found
                break;
            }
            next = *after;
        } else if ((e.flags & kFlagDataDescriptor) != 0) {
            // The sizes are known: step over the descriptor, with or without its signature.
            unsigned char signature[4];
            next += readAt(next, signature, 4) && get32(signature) == kDescriptorSignature ? 16 : 12;
        }
        entries_.push_back(std::move(e));
        at = next;
    }
    if (entries_.empty()) throw ZipError(MZ_ERROR_NOT_ARC_FILE, "not a ZIP archive: " + path_);
}

void ZipDirectory::describeMembers() {
    auto names = decodeMemberNames(entries_);
    members_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) members_.push_back(memberInfoOf(entries_[i], i, names[i]));
}

bool ZipDirectory::readAt(uint64_t offset, void *out, std::size_t size) const {
    auto *bytes = static_cast<unsigned char *>(out);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_.get(), bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ZipError(MZ_ERROR_CANNOT_READ, "cannot read " + path_ + ": " + std::strerror(errno));
        if (n == 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

uint64_t ZipDirectory::dataOffset(uint64_t index, std::string *localExtra) const {
    const CentralEntry &e = entry(index);
    const std::string name = members_[index].name;
    unsigned char local[kLocalHeaderSize];
    if (e.localHeader >= dataEnd_ || dataEnd_ - e.localHeader < kLocalHeaderSize ||
        !readAt(e.localHeader, local, sizeof local) || get32(local) != kLocalSignature) {
        throw ZipError(MZ_ERROR_HEADER_BROKEN,
                       "no member header where the central directory puts " + name + " in " + path_);
    }
    const std::size_t nameLength = get16(local + 26), extraLength = get16(local + 28);
    const uint64_t data = e.localHeader + kLocalHeaderSize + nameLength + extraLength;
    if (data > dataEnd_ || e.compressedSize > dataEnd_ - data) {
        throw ZipError(MZ_ERROR_HEADER_BROKEN, "the data of " + name + " runs past the end of " + path_);
    }
    if (localExtra != nullptr) {
        localExtra->resize(extraLength);
        if (!readAt(e.localHeader + kLocalHeaderSize + nameLength, localExtra->data(), extraLength))
            localExtra->clear();
    }
    return data;
}

uint64_t ZipDirectory::readableDataOffset(uint64_t index) const {
    const uint64_t data = dataOffset(index);
    const CentralEntry &e = entry(index);
    unsigned char local[kLocalHeaderSize];
    if (!readAt(e.localHeader, local, sizeof local)) return data;  // dataOffset read it
    const uint16_t flags = get16(local + 6);
    const uint32_t compressed = get32(local + 18), size = get32(local + 22);
    if ((flags & kFlagDataDescriptor) != 0 || compressed == kMax32 || size == kMax32) return data;
    if (compressed != e.compressedSize || size != e.size) {
        throw ZipError(MZ_ERROR_HEADER_BROKEN, "cannot extract " + members_[index].name + ": its member header gives " +
                                                   std::to_string(size) + " bytes (" + std::to_string(compressed) +
                                                   " packed), the central directory " + std::to_string(e.size) + " (" +
                                                   std::to_string(e.compressedSize) + ")");
    }
    return data;
}

void ZipDirectory::requireSeparateMembers() const {
    struct Span {
        uint64_t start, end, index;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    for (uint64_t i = 0; i < entries_.size(); ++i) {
        try {
            spans.push_back({entries_[i].localHeader, dataOffset(i) + entries_[i].compressedSize, i});
        } catch (const ZipError &) {}
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    const Span *reaching = nullptr;  // of the spans so far, the one that reaches farthest
    for (const Span &span : spans) {
        if (reaching && span.start < reaching->end) {
            throw ZipError(MZ_ERROR_HEADER_BROKEN, "members " + members_[reaching->index].name + " and " +
                                                       members_[span.index].name + " share their data in " + path_ +
                                                       ", as archives made to expand far beyond their size do; "
                                                       "nothing extracted");
        }
        if (!reaching || span.end > reaching->end) reaching = &span;
    }
}

}  // namespace mizuru::zip::detail
