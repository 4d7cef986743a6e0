// BGA archives (.gza, .bza), read here from the bytes: members one after the other, each a
// 28-byte header with a checksum, its name, and its data as one gzip member, one bzip2 stream or
// stored. The layout is the one the BGA engine of the libraries writes; zlib and libbz2 check
// the CRCs of the data, and the decoded length is checked against the header.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/NameConversion.h"
#include "sfx/core/Archive.h"
#include "sfx/core/Streams.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

constexpr std::size_t kHeaderSize = 28;

uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char *p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

enum class Payload { Gzip, Bzip2, Stored, Unknown };

// Bytes 4..27 of the header and the name, each taken as a signed char.
int32_t checksumOf(const unsigned char *header, const std::string &name) {
    uint32_t sum = 0;
    for (std::size_t i = 4; i < kHeaderSize; ++i) sum += static_cast<uint32_t>(static_cast<signed char>(header[i]));
    for (char c : name) sum += static_cast<uint32_t>(static_cast<signed char>(c));
    return static_cast<int32_t>(sum);
}

// Arc type 0: stored when both sizes agree and the name is that of an archive (kept as it is).
bool hasArchiveExtension(const std::string &name) {
    static const char *const kExtensions[] = {".arc", ".arj", ".bz2", ".bza", ".cab", ".gz", ".gza", ".lzh", ".lzs",
                                              ".pak", ".rar", ".taz", ".tbz", ".tgz", ".z",  ".zip", ".zoo"};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char *extension) {
        const std::size_t n = std::strlen(extension);
        return lower.size() > n && lower.compare(lower.size() - n, n, extension) == 0;
    });
}

struct Entry {
    uint64_t dataOffset = 0;
    uint64_t compressedSize = 0;
    Payload payload = Payload::Stored;
};

class BgaArchive : public Archive {
public:
    BgaArchive(const std::string &path, uint64_t offset) : path_(path) {
        uint64_t fileSize = 0;
        fd_ = openForReading(path, fileSize);
        const mode_t umask = plugin::currentUmask();
        // No end marker: members follow each other to the end of the file.
        for (uint64_t at = offset; at < fileSize;) {
            unsigned char header[kHeaderSize];
            FileRange range(fd_.get(), at, fileSize - at, path);
            if (!readExact(range, header, kHeaderSize)) broken("it ends inside a member header");
            std::string name(get16(header + 24) + get16(header + 26), '\0');
            if (!readExact(range, name.data(), name.size())) broken("it ends inside a member header");
            if (static_cast<int32_t>(get32(header)) != checksumOf(header, name))
                broken("a member header does not match its checksum");

            Entry entry;
            entry.dataOffset = at + kHeaderSize + name.size();
            entry.compressedSize = get32(header + 8);
            if (entry.compressedSize > fileSize - entry.dataOffset) broken("it ends inside the data of a member");

            Item item;
            item.name = plugin::decodeArchiveName(name).text;
            std::replace(item.name.begin(), item.name.end(), '\\', '/');
            item.size = get32(header + 12);
            item.modified = plugin::fromDosDateTime(get16(header + 16), get16(header + 18));
            const uint8_t attributes = header[20];
            if (attributes & plugin::kDosReadOnly) item.permissions = 0444 & ~umask;
            const bool directory =
                (!item.name.empty() && item.name.back() == '/') ||
                ((attributes & plugin::kDosDirectory) && item.size == 0 && entry.compressedSize == 0);
            if (directory) item.kind = ItemKind::Directory;

            const uint16_t arcType = get16(header + 22);
            const bool stored =
                arcType == 2 || (arcType == 0 && item.size == entry.compressedSize && hasArchiveExtension(item.name));
            if (stored)
                entry.payload = Payload::Stored;
            else if (std::memcmp(header + 4, "GZIP", 4) == 0)
                entry.payload = Payload::Gzip;
            else if (std::memcmp(header + 4, "BZ2\0", 4) == 0)
                entry.payload = Payload::Bzip2;
            else
                entry.payload = Payload::Unknown;
            if (header[21] != 0)
                item.problem = "its header type is not known";
            else if (entry.payload == Payload::Unknown && !directory)
                item.problem = "its compression method is not known";
            if (!stored && item.size == 0 && entry.compressedSize == 0) entry.payload = Payload::Stored;

            items_.push_back(std::move(item));
            entries_.push_back(entry);
            at = entry.dataOffset + entry.compressedSize;
        }
        if (items_.empty()) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "no BGA archive in " + path);
    }

    const char *format() const override { return "BGA"; }
    const std::vector<Item> &items() const override { return items_; }

    void read(std::size_t index, DataSink &sink) override {
        const Item &item = items_.at(index);
        const Entry &entry = entries_.at(index);
        if (!item.problem.empty()) throw ArchiverError(MZ_ERROR_METHOD, item.name + ": " + item.problem);
        FileRange raw(fd_.get(), entry.dataOffset, entry.compressedSize, item.name);
        std::unique_ptr<Decompressor> decoder;
        if (entry.payload != Payload::Stored)
            decoder = std::make_unique<Decompressor>(
                raw, entry.payload == Payload::Gzip ? Compression::Gzip : Compression::Bzip2, false, item.name);
        Source &data = decoder ? static_cast<Source &>(*decoder) : raw;
        copyExactly(data, sink, item.size, item.name);
        if (decoder && decoder->trailingInput())
            throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "unexpected bytes after the compressed data of " + item.name);
    }

private:
    [[noreturn]] void broken(const std::string &why) const {
        throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "the BGA archive in " + path_ + " is damaged: " + why);
    }

    std::string path_;
    plugin::UniqueFd fd_;
    std::vector<Item> items_;
    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<Archive> openBga(const std::string &path, uint64_t offset) {
    return std::make_unique<BgaArchive>(path, offset);
}

}  // namespace mizuru::sfx
