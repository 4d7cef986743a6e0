// What the headers of an ARJ archive say: the archive as a whole (its main header) and each
// member, with the host-system rules for times, modes and names already applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/arj/Error.h"
#include "plugins/arj/Format.h"

namespace mizuru::arj {

// True for the hosts whose time fields hold Unix time and whose mode field holds Unix
// permission bits (UNIX, NeXT); every other host stores MS-DOS local time and attributes.
bool hostUsesUnixFields(uint8_t hostOs) noexcept;

// A 32-bit time field as Unix time, by the host's rule.
int64_t timeFromField(uint32_t field, uint8_t hostOs) noexcept;

// Where one stretch of a member's data lies. A member has one part, or one per volume it
// spans; each part is compressed on its own and has its own CRC-32.
struct Part {
    std::size_t volume = 0;     // index into ArchiveReader::volumes()
    uint64_t headerOffset = 0;  // the part's file header in that volume
    uint64_t dataOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t originalSize = 0;
    uint32_t crc = 0;         // CRC-32 of this part's original bytes
    uint64_t fileOffset = 0;  // where this part's bytes start in the whole file
    uint8_t method = 0;
    uint8_t flags = 0;
};

// A UNIX special file as arj -a1 stores it (file type 6 with a 'U' extended header).
struct SpecialFile {
    enum class Kind { Fifo, HardLink, SymbolicLink, Device, Unknown };
    Kind kind = Kind::Unknown;
    std::string target;  // links: the stored target bytes (a hard link names a member)
};

struct Member {
    std::string storedName;     // the path bytes as stored, without the NUL
    std::string path;           // UTF-8 when `nameConverted`, '/' between components, no
                                // trailing '/'; not checked for safety (".." stays)
    bool nameConverted = true;  // false: not decoded (Header.h decodePath); bytes kept as stored
    std::string comment;        // UTF-8, else Shift_JIS from MS-DOS-style hosts, else as stored
    uint16_t nameOffset = 0;    // where the file name starts inside storedName

    uint8_t archiverVersion = 0;
    uint8_t minimumVersion = 0;
    uint8_t hostOs = kHostMsDos;
    uint8_t flags = 0;   // of the first part
    uint8_t method = 0;  // of the first part
    uint8_t fileType = kTypeBinary;

    uint64_t originalSize = 0;  // all parts together
    uint64_t compressedSize = 0;
    uint32_t crc = 0;  // CRC-32 of the data (of the first part when it is split)

    uint32_t timeField = 0;                    // the modification time field as stored
    int64_t modified = 0;                      // Unix time, by the host's rule
    std::optional<int64_t> accessed, created;  // when the header has them (arj 3.x)
    uint16_t modeField = 0;                    // the access mode field as stored

    uint8_t firstChapter = 0;  // chapter archives: the chapters the member belongs to
    uint8_t lastChapter = 0;

    std::optional<SpecialFile> special;
    std::vector<Part> parts;
    bool startsInEarlierVolume = false;  // the first part found continues an earlier volume
    bool missingLaterVolume = false;     // the last part continues in a volume that is absent
    // Salvaging: why the member cannot be extracted although its header was read (its data
    // runs past the end of the volume); empty for a sound member.
    std::optional<Error> damage;

    bool isFile() const noexcept { return fileType == kTypeBinary || fileType == kTypeText; }
    bool isDirectory() const noexcept { return fileType == kTypeDirectory; }
    bool isVolumeLabel() const noexcept { return fileType == kTypeVolumeLabel; }
    bool isChapterLabel() const noexcept { return fileType == kTypeChapterLabel; }
    bool isGarbled() const noexcept { return (flags & kFlagGarbled) != 0; }
    bool isSplit() const noexcept { return parts.size() > 1 || startsInEarlierVolume || missingLaterVolume; }
    // True when the member belongs to `chapter` (every member does in an archive without chapters).
    bool inChapter(uint8_t chapter) const noexcept {
        return (firstChapter == 0 && lastChapter == 0) || (firstChapter <= chapter && chapter <= lastChapter);
    }

    // Unix permission and type bits (S_IFREG / S_IFDIR and the low 12 bits) for hosts that
    // store them; nullopt for MS-DOS-style hosts.
    std::optional<uint32_t> unixMode() const noexcept;
    // MS-DOS attributes: as stored on MS-DOS-style hosts, derived from the mode on Unix hosts.
    // Directories always carry 0x10.
    uint8_t dosAttributes() const noexcept;
};

// The main header.
struct ArchiveInfo {
    uint8_t archiverVersion = 0;
    uint8_t minimumVersion = 0;
    uint8_t hostOs = kHostMsDos;
    uint8_t flags = 0;
    uint8_t encryptionVersion = 0;
    uint8_t lastChapter = 0;  // chapter archives: the newest chapter; 0 otherwise
    std::string storedName;   // the archive's name when it was made, as stored
    std::string comment;      // UTF-8 where it converts
    int64_t created = 0;      // Unix time, by the host's rule
    int64_t modified = 0;
    uint64_t start = 0;  // offset of the main header in the first volume (the size of
                         // a self-extracting program in front of it)

    bool isGarbled() const noexcept { return (flags & kFlagGarbled) != 0; }
    bool isMultiVolume() const noexcept { return (flags & kFlagVolume) != 0; }
};

}  // namespace mizuru::arj
