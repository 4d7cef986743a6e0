// What a library knows about one member, and how it becomes the fixed records of the
// interface (MZ_INDIVIDUALINFO for FindFirst/FindNext, MZ_MEMBERINFO64 for GetMemberInfo64,
// the tail of MZ_EXTRACTINGINFOEX).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "mizuru/arcapi.h"

namespace mizuru::plugin {

// MS-DOS attribute bits.
enum : uint32_t {
    kDosReadOnly = 0x01,
    kDosHidden = 0x02,
    kDosSystem = 0x04,
    kDosDirectory = 0x10,
    kDosArchive = 0x20,
};

struct MemberInfo {
    std::string name;  // UTF-8, '/' between components, directories end with '/'
    uint64_t originalSize = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;   // the format's checksum, 0 if none
    uint32_t flag = 0;  // 0, or the result code of a problem with this member
    uint32_t osType = MZ_OSTYPE_UNIX;
    std::time_t modified = 0;  // last-write time
    uint32_t dosAttributes = kDosArchive;
    std::string method;  // "-lh5-", "deflate", "mszip", ... (at most 7 bytes shown)
    // MZ_MEMBERKIND_*: a reader that knows links says so; a name ending with '/' is a
    // directory whatever this says.
    uint32_t kind = MZ_MEMBERKIND_FILE;
    std::string linkTarget;  // what a symbolic or hard link points to, as stored
};

// What OpenArchive lists: the members that could be read, and what FindFirst/FindNext return
// after the last of them: -1 when the archive was read to its end, else the code of what
// spoiled the reading (damage that may hide members, an MZ_ERROR_* code; or a warning such as
// MZ_WARNING_NO_END_MARKER).
struct MemberListing {
    MemberListing(std::vector<MemberInfo> list = {}, int32_t endResult = -1)
        : members(std::move(list)), end(endResult) {}
    std::vector<MemberInfo> members;
    int32_t end;
};

struct DosDateTime {
    uint16_t date = 0;
    uint16_t time = 0;
};

// Local time as MS-DOS date and time (2-second steps), clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58.
DosDateTime toDosDateTime(std::time_t when) noexcept;

// The local time an MS-DOS date and time stand for; fields out of range are clamped.
std::time_t fromDosDateTime(uint16_t date, uint16_t time) noexcept;

// Compressed size per mille of the original size; 0 for an empty member; at most 65535.
uint16_t ratioPerMille(uint64_t originalSize, uint64_t compressedSize) noexcept;

// Five characters, one per attribute in the order a s h r w: 'a' archive, 's' system,
// 'h' hidden, 'r' read-only, 'w' writable (not read-only); '-' where it does not apply.
std::string attributeText(uint32_t dosAttributes);

// Fills every field of `record` for `member` (name cut at a UTF-8 boundary to the field,
// sizes cut to their low 32 bits).
void fillIndividualInfo(const MemberInfo &member, MZ_INDIVIDUALINFO &record) noexcept;

// Fills every field of `record` for `member`: whole sizes, the time in UTC, the kind (a
// directory for a name ending with '/'), the link target cut at a UTF-8 boundary.
void fillMemberInfo64(const MemberInfo &member, MZ_MEMBERINFO64 &record) noexcept;

}  // namespace mizuru::plugin
