// An archive opened for reading: its central directory read straight from the bytes (Zip64
// records and fields, an unadjusted self-extracting stub in front), each member's names read
// as the right characters, times from the Unix time field when present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/UniqueFd.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip/ZipFormat.h"
#include "plugins/zip/ZipLayout.h"

namespace mizuru::zip::detail {

// One member as the central directory records it.
struct CentralEntry {
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint64_t localHeader = 0;  // its actual position in the file
    std::string name;          // the bytes as stored
    std::string extra;         // the extra fields, without the Zip64 one
    std::string comment;
};

// How an archive is opened: for changing it, only as its central directory describes it; for
// reading it out, also salvaged where the directory is damaged or missing.
enum class Reading { Strict, Salvage };

class ZipDirectory {
public:
    // Reads the directory of the archive at `path`. An empty file is an empty archive. Throws
    // ZipError: MZ_ERROR_NOT_FIND_ARC_FILE, MZ_ERROR_ARC_FILE_OPEN, MZ_ERROR_NOT_ARC_FILE (no
    // end record that adds up), MZ_ERROR_HEADER_BROKEN (a broken central directory),
    // MZ_ERROR_MORE_HEAP_MEMORY (a directory above 256 MiB).
    // Salvaging, as 7-Zip and bsdtar read such archives: an end record whose offset of the
    // central directory is wrong (the members' headers stand where the central directory
    // says, not where the end record's offset would move them) is read as the central
    // directory says; an archive that begins with a member header but whose central directory
    // is missing, cut or broken (a download cut short) is read from the member headers one
    // after the other. damage() then says what was wrong.
    explicit ZipDirectory(const std::string &path, Reading reading = Reading::Strict);

    const std::string &path() const { return path_; }
    const std::vector<MemberInfo> &members() const { return members_; }
    const CentralEntry &entry(uint64_t index) const { return entries_.at(index); }
    const std::string &comment() const { return comment_; }
    // What salvaging found wrong with the archive (code 0: nothing).
    const ArchiveDamage &damage() const { return damage_; }

    // Reads `size` bytes at `offset`; false when the file ends first. Throws ZipError
    // (MZ_ERROR_CANNOT_READ) on a read error.
    bool readAt(uint64_t offset, void *out, std::size_t size) const;
    // Where a member's data begins, after its header; its header's extra fields in
    // `localExtra` when asked. Throws ZipError (MZ_ERROR_HEADER_BROKEN).
    uint64_t dataOffset(uint64_t index, std::string *localExtra = nullptr) const;
    // dataOffset, for reading the data out: a member header that gives other sizes than the
    // central directory (and leaves them neither to a data descriptor nor to Zip64 fields) is
    // refused with MZ_ERROR_HEADER_BROKEN, as a reader going by it would get other data.
    uint64_t readableDataOffset(uint64_t index) const;
    // Throws ZipError (MZ_ERROR_HEADER_BROKEN) naming two members whose header and data share
    // bytes: no writer makes such an archive, the bombs that decode one piece of data again
    // and again do. A member whose header cannot be read is left to fail on its own.
    void requireSeparateMembers() const;

private:
    // Reads the central directory the end records point to. Throws ZipError.
    void readCentralDirectory(const CentralDirectoryLocation &where);
    // Salvaging: moves the members back where the central directory puts them when the end
    // record's offset is wrong.
    void correctWrongOffset(const CentralDirectoryLocation &where);
    // Salvaging: reads the members from their headers, from the start of the file on.
    void readMemberHeaders(uint64_t fileSize);
    // The member information of the entries, names decoded over the whole archive.
    void describeMembers();

    std::string path_;
    plugin::UniqueFd fd_;
    std::vector<CentralEntry> entries_;
    std::vector<MemberInfo> members_;
    std::string comment_;
    ArchiveDamage damage_;
    uint64_t dataEnd_ = 0;  // member data lies before the central directory
};

// The member's time as its extra fields give it (the Unix time field), else its DOS time.
time_t memberTime(const CentralEntry &entry);
// Whether the time is exact (from the Unix time field) rather than in DOS time's 2-second steps.
bool hasUnixTime(const CentralEntry &entry);

}  // namespace mizuru::zip::detail
