// Reading archives with libarchive for the archiver libraries built on it (tar32, unrar32): one
// read session over a file or a set of volumes, with member names decoded to UTF-8 and every
// libarchive failure turned into an ArchiverError with the nearest MZ_* code.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/SafePath.h"

namespace mizuru::libarchive {

// libarchive converts names to and from the current locale's character set. While one of these
// lives, the calling thread works in C.UTF-8, so that names come out as UTF-8 whatever locale
// the host program runs in; the previous thread locale comes back at the end.
class Utf8Locale {
public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
};

// Which of libarchive's readers a session enables.
enum class ReadFormats {
    TarFamily,  // tar in every dialect, under any compression filter; and a lone compressed
                // file that is not a tar, read as one member
    Rar,        // RAR 4 and RAR 5, behind a self-extractor stub too
};

// A failure to read the archive itself (as opposed to writing what was read): after one the
// rest of the archive cannot be trusted.
class ReadError : public plugin::ArchiverError {
public:
    using plugin::ArchiverError::ArchiverError;
};

// The ReadError for the failure libarchive reports on `archive` while doing `what`
// ("cannot read member.txt"): the code chosen from its errno and message, the message
// "<what>: <libarchive's message>".
ReadError errorOf(struct archive *archive, const std::string &what);

// One pass over an archive. The volumes are read in order as one stream (RAR sets).
class ArchiveReader {
public:
    // Opens the file(s). A tar-family archive behind one of our self-extracting programs (an
    // ELF program, whose headers say where it ends) is read from where the program ends. Throws
    // ArchiverError: MZ_ERROR_NOT_FIND_ARC_FILE when the first file
    // is missing, MZ_ERROR_NOT_ARC_FILE when it is not an archive of these formats (a file that
    // is neither a tar nor compressed is none), or the code of libarchive's failure.
    ArchiveReader(const std::vector<std::string> &volumes, ReadFormats formats);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // The names the members have, in order, when the family knows them from elsewhere: a header
    // that libarchive cannot read is then named in the error.
    void nameMembers(std::vector<std::string> names) { expectedNames_ = std::move(names); }
    // Moves to the next member; false after the last. Throws ReadError naming the member (or the
    // one read before) when a header cannot be read. A tar's broken header in the middle is
    // passed over to the next one that reads (takeDamage() says where). After the last member a
    // compressed tar is read to the end of its compressed stream, so that the compression's own
    // checks (gzip's CRC-32 and length, bzip2's and xz's checks) are made: a failed one throws.
    bool next();
    // The broken stretches passed over since the last call.
    std::vector<ReadError> takeDamage() { return std::exchange(damage_, {}); }
    struct archive_entry *entry() const noexcept {
        return entry_;
    }
    struct archive *handle() const noexcept {
        return archive_;
    }
    const std::string &archivePath() const noexcept { return volumes_.front(); }
    const std::vector<std::string> &volumes() const noexcept { return volumes_; }
    // How many members next() has delivered.
    std::size_t count() const noexcept { return count_; }

    // The current member's name as UTF-8 ('/' between components; a directory keeps the
    // trailing '/' the archive gives it). For a lone compressed file: the archive's file name
    // without its compression suffix.
    const std::string &name() const noexcept { return name_; }
    // False when the stored name was neither UTF-8 nor Shift_JIS and is shown as its bytes.
    bool nameConverted() const noexcept { return nameConverted_; }
    // What separates and roots the names: '/' alone in tar; in RAR '\' and drives too.
    plugin::Separators separators() const noexcept {
        return formats_ == ReadFormats::TarFamily ? plugin::Separators::Unix : plugin::Separators::SlashOrBackslash;
    }
    // The link target of a symbolic or hard link, decoded like the name; "" for other members.
    std::string linkTarget() const;
    // True when the archive is a lone compressed file rather than a tar.
    bool isLoneCompressedFile() const noexcept { return lone_; }

    // The current member's data block by block, as libarchive gives it: `block(data, size,
    // offset)` for each; offsets may jump over holes (sparse members). Throws ReadError naming
    // the member when the data cannot be read; `block` may throw to stop.
    template <class Block>
    void readData(Block &&block) {
        for (;;) {
            const void *data = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(archive_, &data, &size, &offset);
            if (result == ARCHIVE_EOF) return;
            if (result < ARCHIVE_WARN) throw failure("cannot read " + name_);
            if (size > 0) block(data, size, static_cast<uint64_t>(offset));
        }
    }
    // Passes over the current member's data (reading it where the format needs to).
    void skipData();

    // Bytes read from the file(s) so far, and bytes of the uncompressed stream delivered.
    uint64_t compressedBytes() const noexcept;
    uint64_t uncompressedBytes() const noexcept;
    // libarchive's short name of the outermost compression ("gzip", "bzip2", ...), "" for none.
    std::string compressionName() const;

private:
    struct TailSource;  // the file read from an offset on (an archive behind a program)
    class Decoder;      // the decompressed stream of a compressed tar
    class GzipDecoder;
    class FilterDecoder;

    // Opens a compressed tar-family file as two layers: the decoder, and the tar reader over
    // its output. False when the file is not compressed (the tar reader then reads it itself).
    bool openDecoded(uint64_t start);
    static la_ssize_t readDecoded(struct archive *archive, void *data, const void **block);
    // The ReadError for libarchive's failure, or the decoder's when that caused it.
    ReadError failure(const std::string &what) const;
    // Reads the compressed stream to its end after the tar's end marker.
    void drainDecoder();

    Utf8Locale locale_;
    std::vector<std::string> volumes_;
    ReadFormats formats_;
    std::unique_ptr<TailSource> tail_;
    struct archive *archive_ = nullptr;
    struct archive_entry *entry_ = nullptr;
    std::string name_;
    bool nameConverted_ = true;
    bool lone_ = false;
    std::size_t count_ = 0;
    std::vector<std::string> expectedNames_;
    std::unique_ptr<Decoder> decoder_;
    std::optional<ReadError> decoderError_;
    std::vector<ReadError> damage_;
};

// A member's name as the family reads the bytes libarchive gives: a tar name unchanged (names
// are bytes in a Unix format); a RAR name kept when it is UTF-8, else read as Shift_JIS, else
// kept as bytes (converted = false).
std::string decodedPath(const char *bytes, ReadFormats formats, bool &converted);

}  // namespace mizuru::libarchive
