// Tar archives, plain or compressed with gzip, bzip2 or compress (.Z, .taz), read here as a
// stream: ustar, pax (path, linkpath, size, mtime) and GNU long names; and a lone compressed file
// that is not a tar (report.gz), one item named after the program without its extension, as the
// TAR library names it after the archive. Tar itself has no check value but its header
// checksums; gzip and bzip2 carry CRCs, which are checked when the archive is opened, since
// listing it reads the whole stream.
#include <algorithm>
#include <cstring>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/UniqueFd.h"
#include "sfx/core/Archive.h"
#include "sfx/core/Streams.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

constexpr std::size_t kBlock = 512;
// GNU long names and pax headers are read into memory; larger ones are refused.
constexpr uint64_t kMaxMetadata = 1 << 20;

enum class Wrapping { None, Gzip, Bzip2, Compress };

// A numeric header field: octal, or base-256 when its first byte has the high bit set.
bool parseNumber(const unsigned char *field, std::size_t size, uint64_t &value) {
    // `value` may hold a partial result when false is returned. A blank field gives 0 and true.
    // "0000644" gives 420, and the base-256 bytes 80, zeros, 02 00 give 512.
    value = 0;
    if (field[0] & 0x80) {
        if (field[0] != 0x80) return false;  // negative, or too large for us
        for (std::size_t i = 1; i < size; ++i) {
            // Checked before the shift: if the top eight bits are in use, another byte would push
            // them out. The octal branch does the same with its top three bits.
            if (value >> 56) return false;
            value = (value << 8) | field[i];
        }
        return true;
    }
    std::size_t i = 0;
    while (i < size && (field[i] == ' ' || field[i] == 0)) ++i;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value >> 61) return false;
        value = value * 8 + (field[i] - '0');
    }
    // The digits must run to the end of the field or stop at a blank or zero; any other character
    // makes the number invalid.
    return i == size || field[i] == ' ' || field[i] == 0;
}

// Accepts the sum of the bytes taken as unsigned or as signed, since tar writers have used both. A
// byte 0xE9 adds 233 to one and takes 23 from the other, so the two differ only when a header has
// bytes above 127.
bool checksumMatches(const unsigned char *header) {
    uint64_t stored = 0;
    if (!parseNumber(header + 148, 8, stored)) return false;
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const unsigned char b = (i >= 148 && i < 156) ? ' ' : header[i];
        unsignedSum += b;
        signedSum += static_cast<signed char>(b);
    }
    return stored == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

// A name that fills its field has no terminating zero, hence the bounded length.
std::string fieldText(const unsigned char *field, std::size_t size) {
    const auto *begin = reinterpret_cast<const char *>(field);
    return std::string(begin, strnlen(begin, size));
}

// What pax extended headers and GNU long-name entries say about the entry that follows.
struct Pending {
    std::string path, linkPath;
    std::optional<uint64_t> size;
    std::optional<std::time_t> modified;
};

// Each record is "length key=value" and a newline, and the length counts the whole record, its own
// digits included. "12 path=a.t" with its newline is 12 bytes: the blank is at 2, and the 8 bytes
// from 3 on are the record. A length that does not fit ends the parsing, and what was read before
// it is kept.
void readPax(const std::string &records, Pending &pending) {
    std::size_t pos = 0;
    while (pos < records.size()) {
        const std::size_t blank = records.find(' ', pos);
        if (blank == std::string::npos) break;
        const uint64_t length = std::strtoull(records.c_str() + pos, nullptr, 10);
        if (length <= blank - pos || pos + length > records.size()) break;
        const std::string record = records.substr(blank + 1, pos + length - blank - 2);  // without the newline
        pos += length;
        const std::size_t equals = record.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = record.substr(0, equals), value = record.substr(equals + 1);
        if (key == "path")
            pending.path = value;
        else if (key == "linkpath")
            pending.linkPath = value;
        else if (key == "size")
            pending.size = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "mtime")
            pending.modified = static_cast<std::time_t>(std::strtoll(value.c_str(), nullptr, 10));
    }
}

// The constructor walks the whole tar stream once and notes each item and the position of its
// data; read() later returns to those positions. `items_` and `dataOffsets_` run in parallel, so
// an entry must be added to both.
class TarArchive : public Archive {
public:
    TarArchive(const std::string &path, uint64_t offset, Wrapping wrapping)
        : path_(path), offset_(offset), wrapping_(wrapping) {
        fd_ = openForReading(path, fileSize_);
        readHeaders();
    }

    const char *format() const override {
        switch (wrapping_) {
            case Wrapping::Gzip: return lone_ ? "gzip" : "tar.gz";
            case Wrapping::Bzip2: return lone_ ? "bzip2" : "tar.bz2";
            case Wrapping::Compress: return lone_ ? "compress" : "tar.Z";
            case Wrapping::None: break;
        }
        return "tar";
    }
    const std::vector<Item> &items() const override { return items_; }

    void read(std::size_t index, DataSink &sink) override {
        const Item &item = items_.at(index);
        const uint64_t at = dataOffsets_.at(index);
        // The stream moves only forward. Reading items in ascending order continues from where it
        // stands, while an earlier item means starting over and decompressing everything before it
        // again.
        if (!stream_ || stream_->position > at) restart();
        if (!stream_->skip(at - stream_->position)) truncated(item.name);
        std::vector<char> buffer(256 * 1024);
        // Runs on the listed size, so an item whose size was set to 0 writes nothing to the sink.
        for (uint64_t left = item.size; left > 0;) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
            if (!stream_->read(buffer.data(), want)) truncated(item.name);
            sink.write(buffer.data(), want);
            left -= want;
        }
    }

private:
    // The tar bytes from the start, decompressed, with the position reached.
    struct Stream {
        FileRange raw;
        std::unique_ptr<Source> decoder;
        uint64_t position = 0;

        // Reading through source() directly does not move `position`; a caller that does so must
        // add the bytes itself, as readHeaders() does.
        Source &source() { return decoder ? static_cast<Source &>(*decoder) : raw; }
        bool read(void *data, std::size_t size) {
            const bool whole = readExact(source(), data, size);
            // Advances by the full request even when the source ends early, so after a false
            // result `position` no longer tells the true place.
            position += size;
            return whole;
        }
        bool skip(uint64_t size) {
            position += size;
            return skipBytes(source(), size);
        }
    };

    [[noreturn]] void truncated(const std::string &where) const {
        throw ArchiverError(MZ_ERROR_EOF, "the archive in " + path_ + " ends inside " + where);
    }
    [[noreturn]] void broken(const std::string &why) const {
        throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "the tar archive in " + path_ + " is damaged: " + why);
    }

    void restart() {
        stream_.reset();
        // The Stream gets its place on the heap before the decoder is made, because the decoder
        // keeps a reference to `raw`. Moving the pointer afterwards leaves that address unchanged.
        // Gzip members or bzip2 streams that follow each other are read as one tar.
        auto stream =
            std::unique_ptr<Stream>(new Stream{FileRange(fd_.get(), offset_, fileSize_ - offset_, path_), nullptr, 0});
        if (wrapping_ == Wrapping::Compress)
            stream->decoder = std::make_unique<LzwDecoder>(stream->raw, path_);
        else if (wrapping_ != Wrapping::None)
            stream->decoder = std::make_unique<Decompressor>(
                stream->raw, wrapping_ == Wrapping::Gzip ? Compression::Gzip : Compression::Bzip2, true, path_);
        stream_ = std::move(stream);
    }

    std::string readMetadata(uint64_t size, const std::string &what) {
        // Tested before the string is allocated, since the size comes straight from the archive.
        if (size > kMaxMetadata) broken(what + " is too large");
        std::string text(static_cast<std::size_t>(size), '\0');
        // Data is padded to whole blocks: 700 bytes are followed by 324 of padding, 1024 by none.
        // Without the skip the next header would be read from the wrong place.
        if (!stream_->read(text.data(), text.size()) || !stream_->skip((kBlock - size % kBlock) % kBlock))
            truncated(what);
        return text;
    }

    // Entries that only describe the next one fill `pending` and continue; a real entry uses it
    // up. Failures in the first block are treated apart, since they may mean that this is no tar
    // at all: compressed data then becomes a lone file, and plain data is refused.
    void readHeaders() {
        restart();
        Pending pending;
        unsigned char header[kBlock];
        for (bool first = true;; first = false) {
            // A direct read tells a clean end, 0 bytes between entries, from a header that breaks
            // off partway.
            const std::size_t got = stream_->source().read(header, kBlock);
            if (got == 0 && !first) break;  // the end blocks are missing: the archive still ends here
            if (got < kBlock && !readExact(stream_->source(), header + got, kBlock - got)) {
                if (first && wrapping_ != Wrapping::None) return readLoneFile();
                if (first) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "no tar archive in " + path_);
                truncated("a header");
            }
            stream_->position += kBlock;
            // One zero block ends the list. This has to come before the checksum test, which a
            // zero block fails: it stores 0 while its sum is 256.
            if (std::all_of(header, header + kBlock, [](unsigned char b) { return b == 0; })) break;
            if (!checksumMatches(header)) {
                // With "ustar" in place the data claims to be a tar, so a wrong checksum is
                // reported and not taken for a lone compressed file.
                if (first && wrapping_ != Wrapping::None && std::memcmp(header + 257, "ustar", 5) != 0)
                    return readLoneFile();
                if (first) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "no tar archive in " + path_);
                broken("a header checksum does not match");
            }
            uint64_t size = 0, mtime = 0, mode = 0;
            // The size decides where the next header lies, so it must be readable. The time and
            // the mode do not affect the walk, and their results are not checked.
            if (!parseNumber(header + 124, 12, size)) broken("a size field cannot be read");
            parseNumber(header + 136, 12, mtime);
            parseNumber(header + 100, 8, mode);
            const char type = static_cast<char>(header[156]);
            if (type == 'L') {
                // c_str() cuts the text at its first zero byte, as a GNU long name is stored with
                // its terminator.
                pending.path = readMetadata(size, "a long name").c_str();
                continue;
            }
            if (type == 'K') {
                pending.linkPath = readMetadata(size, "a long link").c_str();
                continue;
            }
            if (type == 'x') {
                readPax(readMetadata(size, "an extended header"), pending);
                continue;
            }
            if (type == 'g') {
                // Read only to get past it; its records are not applied to the entries.
                readMetadata(size, "a global header");
                continue;
            }
            // Must come before the size is used below: eleven octal digits end just short of 8
            // GiB, and larger files carry their real size in the pax record.
            if (pending.size) size = *pending.size;

            std::string name = fieldText(header, 100);
            // The zero after "ustar" marks the POSIX layout. GNU headers have blanks there and use
            // the bytes at 345 for other things, so no prefix may be taken from them.
            const bool posix = std::memcmp(header + 257, "ustar\0", 6) == 0;
            if (posix && header[345]) name = fieldText(header + 345, 155) + "/" + name;
            // A long name replaces the prefix and the short name together, as the header holds
            // only a shortened form.
            if (!pending.path.empty()) name = pending.path;

            Item item;
            item.name = plugin::decodeArchiveName(name).text;
            item.size = size;
            // Keeps the read, write and execute bits and drops set-user-ID, set-group-ID and
            // sticky: 04755 becomes 0755.
            item.permissions = static_cast<mode_t>(mode & 0777);
            item.modified = pending.modified ? *pending.modified : static_cast<std::time_t>(mtime);
            item.linkTarget = pending.linkPath.empty() ? fieldText(header + 157, 100) : pending.linkPath;
            item.linkTarget = plugin::decodeArchiveName(item.linkTarget).text;
            bool hasData = true;
            switch (type) {
                case '0':
                case '\0':
                case '7': break;
                case '5':
                    item.kind = ItemKind::Directory;
                    hasData = false;
                    break;
                case '2':
                    item.kind = ItemKind::Symlink;
                    hasData = false;
                    break;
                case '1':
                    item.kind = ItemKind::Other;
                    hasData = false;
                    item.problem = "a hard link to " + item.linkTarget + ", which is not unpacked";
                    break;
                case '3':
                case '4':
                case '6':
                    item.kind = ItemKind::Other;
                    hasData = false;
                    item.problem = "a device or pipe, which is not unpacked";
                    break;
                default:
                    // Unknown types keep their size and are listed with a problem text; their data
                    // is passed over like that of a file.
                    item.kind = ItemKind::Other;
                    item.problem = std::string("an entry of type '") + type + "', which is not unpacked";
                    break;
            }
            if (!hasData) item.size = 0;
            items_.push_back(std::move(item));
            // Taken before the skip, while the position is just behind the header, where the data
            // begins.
            dataOffsets_.push_back(stream_->position);
            if (!stream_->skip(size + (kBlock - size % kBlock) % kBlock)) truncated(items_.back().name);
            // Names, sizes and times from extra headers hold for one entry only; without this they
            // would carry over to the next.
            pending = Pending{};
        }
        // Read on to the end: the compressed stream's CRC is checked there.
        if (wrapping_ != Wrapping::None) stream_->skip(UINT64_MAX);
    }

    // A compressed file that is not a tar: one item, its size counted by reading it through
    // (which checks its CRC), no further than the expansion limit allows.
    void readLoneFile() {
        lone_ = true;
        // The search for a header has already consumed up to a block, so counting begins again at
        // the first byte.
        restart();
        plugin::ExpansionLimit limit;
        limit.switchNamed = false;
        plugin::ExpansionGuard guard(fileSize_ - offset_, limit);
        Item item;
        item.name = plugin::lastComponent(path_);
        // "report.run" becomes "report", and only the last extension goes. A name whose only dot
        // comes first, such as ".report", is kept whole.
        if (const std::size_t dot = item.name.rfind('.'); dot != std::string::npos && dot > 0) item.name.erase(dot);
        std::vector<char> buffer(256 * 1024);
        for (std::size_t got; (got = stream_->source().read(buffer.data(), buffer.size())) > 0;) {
            // Counted chunk by chunk, so that the guard sees the growth while it happens and not
            // after everything has been decompressed.
            guard.count(item.name, got);
            item.size += got;
        }
        items_.push_back(std::move(item));
        // The whole decompressed stream is the item, so its data starts at 0.
        dataOffsets_.push_back(0);
        stream_.reset();  // read() starts again from the beginning
    }

    std::string path_;
    uint64_t offset_;
    Wrapping wrapping_;
    bool lone_ = false;
    plugin::UniqueFd fd_;
    uint64_t fileSize_ = 0;
    std::unique_ptr<Stream> stream_;
    std::vector<Item> items_;
    std::vector<uint64_t> dataOffsets_;  // where each item's data starts in the tar stream
};

}  // namespace

std::unique_ptr<Archive> openTar(const std::string &path, uint64_t offset) {
    unsigned char head[3] = {};
    uint64_t size = 0;
    {
        const plugin::UniqueFd fd = openForReading(path, size);
        // The range is cut to what the file holds, as FileRange throws when the file ends inside
        // it. With a size of 1000 and an offset of 998 it is 2 bytes; an offset past the end gives
        // 0, not a wrapped difference.
        FileRange range(fd.get(), offset, std::min<uint64_t>(sizeof head, size - std::min(size, offset)), path);
        // A short read needs no handling: the missing bytes of `head` stay zero and match no
        // signature, which leaves a plain tar for the constructor to judge.
        readExact(range, head, sizeof head);
    }
    Wrapping wrapping = Wrapping::None;
    if (head[0] == 0x1F && head[1] == 0x8B)
        wrapping = Wrapping::Gzip;
    else if (head[0] == 0x1F && head[1] == 0x9D)
        wrapping = Wrapping::Compress;
    else if (head[0] == 'B' && head[1] == 'Z' && head[2] == 'h')
        wrapping = Wrapping::Bzip2;
    return std::make_unique<TarArchive>(path, offset, wrapping);
}

}  // namespace mizuru::sfx
