// LZH archives as a whole: listing, extracting and checking members, and writing new
// archives that copy kept members byte for byte and add new ones.
#pragma once

#include <cstdint>
#include <memory>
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

// An archive opened for reading. All headers are read when it opens, so a broken header is
// found before anything is extracted.
class ArchiveReader {
public:
    // Throws Error: Open, NotAnArchive, HeaderBroken, HeaderCrc, Truncated.
    explicit ArchiveReader(const std::string &path);

    const std::vector<Member> &members() const noexcept { return members_; }
    // Offset of the first header (after a self-extracting program, if any).
    uint64_t start() const noexcept { return start_; }
    InputFile &file() noexcept { return file_; }

    // Decodes a member into `sink` and checks its CRC (Error DataCrc). Directories and links
    // have no data: nothing is written.
    void extract(const Member &member, ByteSink &sink, const Progress &progress = {});
    // Decodes a member and checks its CRC without keeping the data.
    void verify(const Member &member, const Progress &progress = {});

private:
    InputFile file_;
    uint64_t start_ = 0;
    std::vector<Member> members_;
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
        std::string name;        // member name, UTF-8, '/' separated
        int64_t mtime = 0;       // Unix time, UTC
        uint16_t mode = 0100644; // Unix mode with type bits
        uint64_t sizeHint = UINT64_MAX;  // the expected size, when known
    };
    // Packs `data` with `method`; stores it instead when compression does not make it
    // smaller (then `data` must be able to rewind). Returns the member as written. Without
    // `tuning` the method's default settings apply.
    Member addFile(const FileInfo &info, ByteSource &data, Method method,
                   const Progress &progress = {}, const EncoderTuning *tuning = nullptr);
    // A -lhd- directory entry.
    Member addDirectory(const FileInfo &info);
    // Writes the end marker and flushes.
    void finish();

private:
    OutputFile &out_;
};

}  // namespace mizuru::lzh
