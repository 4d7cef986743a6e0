// ZIP archives, read here straight from the bytes (the ZIP engine of the libraries needs libzip,
// which a stand-alone program cannot bring along): the central directory found from the end of
// the file, whether its offsets count from the start of the program file (adjusted, as "zip -A"
// leaves them) or from the start of the archive; stored, deflate and bzip2 members, CRC-32
// checked.
#include <sys/stat.h>

#include <algorithm>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/NameConversion.h"
#include "sfx/core/Archive.h"
#include "sfx/core/Streams.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22, kZip64EndSize = 56, kZip64LocatorSize = 20, kCentralSize = 46, kLocalSize = 30;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint8_t kHostUnix = 3;

uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char *p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }
uint64_t get64(const unsigned char *p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// Where a member's data is and what it must decode to.
struct Entry {
    uint64_t localOffset = 0;  // where its local header is in the file
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
};

class ZipArchive : public Archive {
public:
    ZipArchive(const std::string &path, uint64_t offset) : path_(path) {
        fd_ = openForReading(path, fileSize_);
        if (fileSize_ < offset + kEndSize) broken("too short for a ZIP archive");
        readCentralDirectory(offset);
    }

    const char *format() const override { return "ZIP"; }
    const std::vector<Item> &items() const override { return items_; }

    void read(std::size_t index, DataSink &sink) override {
        const Item &item = items_.at(index);
        const Entry &entry = entries_.at(index);
        if (!item.problem.empty()) throw ArchiverError(MZ_ERROR_METHOD, item.name + ": " + item.problem);
        unsigned char local[kLocalSize];
        if (!readAt(entry.localOffset, local, kLocalSize) || get32(local) != kLocalSignature)
            throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "no member header where the directory puts " + item.name);
        const uint64_t dataAt = entry.localOffset + kLocalSize + get16(local + 26) + get16(local + 28);
        if (dataAt > fileSize_ || entry.compressedSize > fileSize_ - dataAt)
            throw ArchiverError(MZ_ERROR_EOF, "the archive ends inside " + item.name);

        FileRange raw(fd_.get(), dataAt, entry.compressedSize, item.name);
        std::unique_ptr<Decompressor> decoder;
        if (entry.method == 8) decoder = std::make_unique<Decompressor>(raw, Compression::Deflate, false, item.name);
        if (entry.method == 12) decoder = std::make_unique<Decompressor>(raw, Compression::Bzip2, false, item.name);
        Source &data = decoder ? static_cast<Source &>(*decoder) : raw;
        if (copyExactly(data, sink, item.size, item.name) != entry.crc)
            throw ArchiverError(MZ_ERROR_FILE_CRC, "the data of " + item.name + " does not match its CRC");
    }

private:
    [[noreturn]] void broken(const std::string &why) const {
        throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "the ZIP archive in " + path_ + " is damaged: " + why);
    }

    bool readAt(uint64_t offset, void *buffer, std::size_t size) const {
        if (offset > fileSize_ || size > fileSize_ - offset) return false;
        FileRange range(fd_.get(), offset, size, path_);
        return readExact(range, buffer, size);
    }

    void readCentralDirectory(uint64_t offset) {
        // The end record: the last one whose comment reaches exactly to the end of the file.
        const uint64_t tail = std::min<uint64_t>(fileSize_ - offset, kEndSize + 0xFFFF);
        std::vector<unsigned char> bytes(tail);
        if (!readAt(fileSize_ - tail, bytes.data(), tail)) broken("cannot read its end");
        uint64_t endAt = 0;
        bool found = false;
        for (std::size_t i = tail - kEndSize + 1; i-- > 0;) {
            if (get32(&bytes[i]) == kEndSignature && i + kEndSize + get16(&bytes[i + 20]) == tail) {
                endAt = fileSize_ - tail + i;
                found = true;
                break;
            }
        }
        if (!found) broken("no end of central directory record");
        const unsigned char *end = &bytes[endAt - (fileSize_ - tail)];
        if (get16(end + 4) != 0 || get16(end + 6) != 0) broken("it is split into several files");
        uint64_t entries = get16(end + 10);
        uint64_t cdSize = get32(end + 12);
        uint64_t cdOffset = get32(end + 16);
        uint64_t cdEnd = endAt;
        unsigned char locator[kZip64LocatorSize], record[kZip64EndSize];
        const bool zip64 = endAt >= offset + kZip64LocatorSize + kZip64EndSize &&
                           readAt(endAt - kZip64LocatorSize, locator, sizeof locator) &&
                           get32(locator) == kZip64LocatorSignature;
        if (zip64) {
            // The Zip64 end record stands where the locator says (counted from the file or from
            // the archive), or right before the locator.
            const uint64_t stated = get64(locator + 8);
            const uint64_t candidates[] = {stated, stated + offset, endAt - kZip64LocatorSize - kZip64EndSize};
            bool haveRecord = false;
            for (uint64_t at : candidates) {
                if (at >= offset && at < endAt && readAt(at, record, sizeof record) &&
                    get32(record) == kZip64EndSignature) {
                    cdEnd = at;
                    haveRecord = true;
                    break;
                }
            }
            if (!haveRecord) broken("no Zip64 end record");
            entries = get64(record + 32);
            cdSize = get64(record + 40);
            cdOffset = get64(record + 48);
        }
        if (cdSize > cdEnd - offset) broken("its central directory is larger than the archive");
        const uint64_t cdStart = cdEnd - cdSize;
        if (cdStart < cdOffset) broken("its central directory is not where it says");
        // 0 when the offsets count from the start of the file (a program whose offsets were
        // adjusted), the program's length when they count from the start of the archive.
        const uint64_t shift = cdStart - cdOffset;
        if (entries > cdSize / kCentralSize) broken("it claims more members than its directory holds");

        std::vector<unsigned char> cd(cdSize);
        if (!readAt(cdStart, cd.data(), cd.size())) broken("cannot read its central directory");
        std::size_t pos = 0;
        for (uint64_t i = 0; i < entries; ++i) {
            if (pos + kCentralSize > cd.size() || get32(&cd[pos]) != kCentralSignature)
                broken("a broken directory entry");
            const unsigned char *h = &cd[pos];
            const std::size_t nameLength = get16(h + 28), extraLength = get16(h + 30), commentLength = get16(h + 32);
            if (pos + kCentralSize + nameLength + extraLength + commentLength > cd.size())
                broken("a directory entry runs past its end");
            const std::string_view name(reinterpret_cast<const char *>(h + kCentralSize), nameLength);
            const unsigned char *extra = h + kCentralSize + nameLength;
            readEntry(h, name, extra, extraLength, shift);
            pos += kCentralSize + nameLength + extraLength + commentLength;
        }
        requireSeparateData();
    }

    // Each member's local header and data are its own: members that share a stretch of data
    // (one decoded again and again, a few KB made into gigabytes) make the archive damaged.
    void requireSeparateData() const {
        std::vector<std::pair<uint64_t, uint64_t>> spans;  // [local header, at least the end of its data)
        for (const Entry &entry : entries_)
            spans.emplace_back(entry.localOffset, entry.localOffset + kLocalSize + entry.compressedSize);
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < spans[i - 1].second) broken("two members share their data");
    }

    void readEntry(const unsigned char *h, std::string_view storedName, const unsigned char *extra,
                   std::size_t extraLength, uint64_t shift) {
        const uint8_t host = h[5];
        const uint16_t flags = get16(h + 8);
        Entry entry;
        entry.method = get16(h + 10);
        entry.crc = get32(h + 16);
        entry.compressedSize = get32(h + 20);
        uint64_t size = get32(h + 24);
        uint64_t localOffset = get32(h + 42);
        const uint32_t external = get32(h + 38);

        Item item;
        item.modified = plugin::fromDosDateTime(get16(h + 14), get16(h + 12));
        for (std::size_t at = 0; at + 4 <= extraLength;) {
            const uint16_t id = get16(extra + at), length = get16(extra + at + 2);
            const unsigned char *field = extra + at + 4;
            if (at + 4 + length > extraLength) break;
            if (id == 0x0001) {  // Zip64: the 64-bit values of the fields that overflowed, in order
                std::size_t next = 0;
                const auto wide = [&](uint64_t &value) {
                    if (value != kMax32 || next + 8 > length) return;
                    value = get64(field + next);
                    next += 8;
                };
                wide(size);
                wide(entry.compressedSize);
                wide(localOffset);
            } else if (id == 0x5455 && length >= 5 && (field[0] & 1)) {  // Unix modification time
                item.modified = static_cast<std::time_t>(static_cast<int32_t>(get32(field + 1)));
            }
            at += 4 + length;
        }
        entry.localOffset = localOffset + shift;

        item.name = plugin::decodeArchiveName(storedName, (flags & 0x0800) != 0).text;
        item.size = size;
        const mode_t mode = host == kHostUnix ? static_cast<mode_t>(external >> 16) : 0;
        if (S_ISLNK(mode))
            item.kind = ItemKind::Symlink;
        else if (S_ISDIR(mode) || (!item.name.empty() && item.name.back() == '/') ||
                 (host != kHostUnix && (external & 0x10)))
            item.kind = ItemKind::Directory;
        if (mode & 0777) item.permissions = mode & 0777;
        if (flags & 0x0001)
            item.problem = "it is encrypted, which is not supported";
        else if (item.kind != ItemKind::Directory && entry.method != 0 && entry.method != 8 && entry.method != 12)
            item.problem = "compression method " + std::to_string(entry.method) + " is not supported";
        items_.push_back(std::move(item));
        entries_.push_back(entry);
    }

    std::string path_;
    plugin::UniqueFd fd_;
    uint64_t fileSize_ = 0;
    std::vector<Item> items_;
    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<Archive> openZip(const std::string &path, uint64_t offset) {
    return std::make_unique<ZipArchive>(path, offset);
}

}  // namespace mizuru::sfx
