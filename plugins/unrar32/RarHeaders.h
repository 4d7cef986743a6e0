// The headers of a RAR archive (RAR 4 and RAR 5), read without touching the data: the member
// list with the sizes, checksums, methods and flags that libarchive does not report, and what
// it cannot decode (encrypted members, solid RAR 4, old compression versions). Also the names
// of a multi-volume set's parts.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace mizuru::unrar32 {

struct RarMember {
    std::string name;           // UTF-8, '/' between components, no trailing '/'
    bool nameConverted = true;  // false: neither UTF-8 nor Shift_JIS, kept as bytes
    bool directory = false;
    uint64_t size = 0;        // unpacked size
    uint64_t packedSize = 0;  // over all the volumes it spans
    uint32_t crc = 0;         // CRC32 of the data, 0 when the archive keeps none
    std::time_t modified = 0;
    uint32_t hostOs = 0;         // MZ_OSTYPE_*
    uint32_t dosAttributes = 0;  // kDos* bits (from the mode for Unix hosts)
    std::string method;          // "m0" (stored) to "m5" (best)
    bool encrypted = false;
    bool solidContinuation = false;  // RAR 4: decoding needs the members before it
    int unpackVersion = 0;           // RAR 4: the version needed to decode (15, 20, 26, 29, 36)
};

struct RarArchive {
    int version = 0;      // 4 or 5
    bool volume = false;  // part of a multi-volume set
    bool solid = false;
    bool headersEncrypted = false;  // nothing past the main header can be read
    bool moreVolumes = false;       // the last volume read says another follows
    std::vector<RarMember> members;
};

// Reads the headers of `volumes` in order as one archive: each file must begin with the RAR
// marker or be an executable with the marker where libarchive looks for it (a self-extractor).
// Members continued from a previous volume add to that member. Throws
// plugin::ArchiverError: MZ_ERROR_NOT_FIND_ARC_FILE, MZ_ERROR_NOT_ARC_FILE, MZ_ERROR_HEADER_CRC,
// MZ_ERROR_HEADER_BROKEN. A header cut off by the end of a file ends the reading there.
RarArchive readRarHeaders(const std::vector<std::string> &volumes);

// The parts of the set `path` belongs to that lie beside it, first to last: "x.part1.rar",
// "x.part2.rar", ... (any width; the first may end in .exe) or "x.rar", "x.r00", "x.r01", ...,
// "x.r99", "x.s00", ... Only `path` when its headers say it is no volume. A part named in the
// middle of a set starts the set at its first part when that exists. `missing` names the part
// the last one found says comes next when it is not there.
struct VolumeSet {
    std::vector<std::string> parts;
    std::string missing;
};
VolumeSet volumeSetOf(const std::string &path);

// Why libarchive cannot decode `member`, as the code and reason to report; code 0 when it can.
struct Undecodable {
    int32_t code = 0;
    std::string reason;
};
Undecodable undecodableReason(const RarMember &member, int version);

}  // namespace mizuru::unrar32
