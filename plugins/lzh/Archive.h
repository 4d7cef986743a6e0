// LZH archives as a whole: listing, extracting and checking members, and writing new
// archives that copy kept members byte for byte and add new ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/lzh/Decoder.h"
#include "plugins/lzh/Encoder.h"
#include "plugins/lzh/Files.h"
#include "plugins/lzh/Header.h"

namespace mizuru::lzh {

// Compression methods we write.
enum class Method { Store, Lh5, Lh6, Lh7 };
const char *methodId(Method method);

// What ArchiveReader does with damage.
enum class ReadMode {
    // The first broken header, or member data that runs past the end of the file, throws: for
    // rewriting an archive, where a part left out would be lost.
    Strict,
    // Damage is recorded and reading goes on at the next header found behind it: for listing
    // and extracting every member that can still be read.
    Salvage,
};

// A stretch of an archive where no member could be read.
struct Damage {
    uint64_t offset = 0;  // where the broken header starts
    ErrorKind kind = ErrorKind::HeaderBroken;
    std::string message;  // what is wrong there, and where reading went on
};

// An archive opened for reading. All headers are read when it opens, so a broken header is
// found before anything is extracted.
class ArchiveReader {
public:
    // Throws Error: Open, Read, NotAnArchive; in Strict mode also HeaderBroken, HeaderCrc,
    // Truncated.
    explicit ArchiveReader(const std::string &path, ReadMode mode = ReadMode::Strict);

    // Every member whose header was read, in archive order. In Salvage mode a member whose
    // data runs past the end of the file is here too, with its `damage` set.
    const std::vector<Member> &members() const noexcept { return members_; }
    // Salvage mode: the broken stretches, in archive order (empty in Strict mode).
    const std::vector<Damage> &damage() const noexcept { return damage_; }
    // The archive ends at a member's end without the end marker (and nothing else is wrong):
    // it may have been cut short there, so later members would be missing without a trace.
    bool endMarkerMissing() const noexcept { return endMarkerMissing_; }
    // Offset of the first header (after a self-extracting program, if any).
    uint64_t start() const noexcept { return start_; }
    InputFile &file() noexcept { return file_; }

    // Decodes a member into `sink` and checks its CRC (Error DataCrc). Directories and links
    // have no data: nothing is written. A damaged member throws its damage.
    void extract(const Member &member, ByteSink &sink, const Progress &progress = {});
    // Decodes a member and checks its CRC without keeping the data.
    void verify(const Member &member, const Progress &progress = {});

private:
    // Salvage: records damage at `offset` and returns where the next header that reads
    // cleanly starts behind it, if any.
    std::optional<uint64_t> skipDamage(uint64_t offset, const Error &error, uint64_t searchFrom);
    // Where the first header at or after `from` that reads cleanly starts, if any.
    std::optional<uint64_t> findHeaderFrom(uint64_t from);

    InputFile file_;
    uint64_t start_ = 0;
    std::vector<Member> members_;
    std::vector<Damage> damage_;
    bool endMarkerMissing_ = false;
    uint64_t searchBudget_;  // bytes that candidate headers may still read in vain
};

// True when the file starts with a well-formed first header, or has one right after one of our
// ELF self-extracting programs or somewhere behind a self-extracting "MZ" program. Reads only
// the first header; never throws.
bool looksLikeArchive(const std::string &path);

// Writes an archive front to back into `out` (level-2 headers).
class ArchiveWriter {
public:
    explicit ArchiveWriter(OutputFile &out) : out_(out) {}

    // Copies a member of another archive unchanged: header and data bytes.
    void copyMember(InputFile &from, const Member &member);

    struct FileInfo {
        std::string name;                // member name, UTF-8, '/' separated
        int64_t mtime = 0;               // Unix time, UTC
        uint16_t mode = 0100644;         // Unix mode with type bits
        uint64_t sizeHint = UINT64_MAX;  // the expected size, when known
    };
    // Packs `data` with `method`; stores it instead when compression does not make it
    // smaller (then `data` must be able to rewind). Returns the member as written. Without
    // `tuning` the method's default settings apply.
    Member addFile(const FileInfo &info, ByteSource &data, Method method, const Progress &progress = {},
                   const EncoderTuning *tuning = nullptr);
    // A -lhd- directory entry.
    Member addDirectory(const FileInfo &info);
    // Writes the end marker and flushes.
    void finish();

private:
    OutputFile &out_;
};

}  // namespace mizuru::lzh
