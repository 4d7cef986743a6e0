// LZH member headers: reading levels 0 to 3, writing level 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/common/NameConversion.h"
#include "plugins/lzh/Error.h"
#include "plugins/lzh/Files.h"

namespace mizuru::lzh {

using plugin::NameEncoding;

// OS id bytes of the header (the writer's system).
constexpr uint8_t kOsGeneric = 0x00;
constexpr uint8_t kOsMsDos = 'M';
constexpr uint8_t kOsUnix = 'U';
constexpr uint8_t kOsWindows95 = 'w';
constexpr uint8_t kOsWindowsNt = 'W';

// Unix file-type bits of the 0x50 mode.
constexpr uint16_t kModeTypeMask = 0170000;
constexpr uint16_t kModeDirectory = 0040000;
constexpr uint16_t kModeSymlink = 0120000;
constexpr uint16_t kModeRegular = 0100000;

// A member's name as its header stores it, before decoding.
struct StoredName {
    std::optional<std::string> directory;  // '/' between components (0xFF read as '/')
    std::string name;
    bool directoryIsUnicode = false;  // from the UTF-16 extension (0x45): UTF-8 already
    bool nameIsUnicode = false;       // from the UTF-16 extension (0x44): UTF-8 already
    bool utf8Marked = false;          // the code-page extension says UTF-8 (65001)
    bool cp932Marked = false;         // the code-page extension says CP932 (932)
    bool japaneseHost = false;        // written on MS-DOS, Windows or OS/2 (or unknown)
    bool backslashes = false;         // '\' separates components
};

// One member as its header describes it.
struct Member {
    std::string method;  // "-lh5-", "-lhd-", ...
    int level = 0;
    uint64_t compressedSize = 0;  // bytes of data after the header
    uint64_t originalSize = 0;
    int64_t mtime = 0;   // Unix time, UTC
    uint16_t crc = 0;    // CRC-16 of the original data
    bool hasCrc = true;  // false: an old level-0 header without the CRC field
    uint8_t osId = 0;
    uint8_t dosAttributes = 0;
    std::optional<uint16_t> unixMode;
    std::string path;           // UTF-8, '/' between components, no trailing '/'
    std::string linkTarget;     // symbolic links: what the link points to
    bool nameConverted = true;  // false: the name's bytes are kept as they were stored
    StoredName storedName;
    uint64_t headerOffset = 0;  // where the header starts in the archive
    uint64_t headerSize = 0;    // bytes of the header with all extended headers
    // Why the member cannot be extracted although its header was read (its data runs past the
    // end of the file, a symbolic link names no target); empty for a sound member.
    std::optional<Error> damage;

    bool isDirectory() const { return method == "-lhd-" && !isSymlink(); }
    // The Unix mode says so, whatever the method (as LHa for UNIX reads it): the name holds
    // "link|target", and data, if any, is not used.
    bool isSymlink() const { return unixMode && (*unixMode & kModeTypeMask) == kModeSymlink; }
    uint64_t dataOffset() const { return headerOffset + headerSize; }
    uint64_t endOffset() const { return dataOffset() + compressedSize; }
};

// Largest header we accept: level 2 cannot exceed 64 KiB; for level 1 and 3 extended headers
// this bound keeps a hostile size field from making us read or allocate much.
constexpr uint64_t kMaxHeaderSize = 1u << 20;

// Reads the header at the file's current position. nullopt at the end of the archive (a 0x00
// byte or the end of the file). Throws Error for a malformed header. The path is decoded as if
// the archive's unmarked names were UTF-8; decodePaths decodes them all together.
std::optional<Member> readHeader(InputFile &file);

// Sets the member's path (and a link's target) from its stored name: a Unicode part as it is,
// a marked one by its mark, an unmarked one from a Japanese host by `archiveWide`, any other
// as UTF-8 (bytes kept otherwise, nameConverted false).
void decodePath(Member &m, NameEncoding archiveWide);

// Decodes the names of all the archive's members with one decoding for their unmarked names
// from Japanese hosts, chosen over all of them together (plugin::chooseNameEncoding).
void decodePaths(std::vector<Member> &members);

// True when the bytes at `offset` look like the start of a header whose checksum (level 0/1)
// or header CRC (level 2) is right: used to find an archive behind a self-extracting program.
bool looksLikeHeaderAt(InputFile &file, uint64_t offset);

// What a level-2 header we write carries.
struct NewHeader {
    std::string method;  // "-lh5-" ... or "-lhd-"
    uint64_t compressedSize = 0;
    uint64_t originalSize = 0;
    int64_t mtime = 0;
    uint16_t crc = 0;
    std::string path;             // UTF-8, '/' separated, no trailing '/'
    uint16_t unixMode = 0100644;  // with type bits
};

// The complete level-2 header bytes, header CRC and pad byte included. Its size does not
// depend on the sizes and CRC, so a placeholder can be patched once they are known.
std::vector<uint8_t> buildLevel2Header(const NewHeader &header);

}  // namespace mizuru::lzh
