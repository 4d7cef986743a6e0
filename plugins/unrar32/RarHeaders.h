// The headers of a RAR archive (RAR 4 and RAR 5), read without touching the data: the member
// list with the sizes, checksums, methods, links and where each member's data lies, what cannot
// be decoded (encrypted members, old compression versions), and the damage met on the way. A
// damaged header costs what it describes only: the reading goes on from the next sound header.
// Also the names of a multi-volume set's parts.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mizuru::unrar32 {

enum class RarKind {
    File,
    Directory,
    Symlink,   // RAR 4: a Unix member whose data is the target; RAR 5: a redirection record
    HardLink,  // RAR 5: linkTarget names the member it links to
    FileCopy,  // RAR 5: an identical file stored once; linkTarget names the member holding the data
};

// A stretch of a member's packed data in one volume.
struct DataSegment {
    std::size_t volume = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Damage found while reading: the result code and what to say.
struct RarDamage {
    int32_t code = 0;
    std::string message;
};

struct RarMember {
    std::string name;           // UTF-8, '/' between components, no trailing '/'
    bool nameConverted = true;  // false: neither UTF-8 nor Shift_JIS, kept as bytes
    bool directory = false;
    RarKind kind = RarKind::File;
    std::string linkTarget;   // RAR 5 redirections: the link's target or the copied member's name
    uint64_t size = 0;        // unpacked size
    uint64_t packedSize = 0;  // over all the volumes it spans, as the headers declare
    uint32_t crc = 0;         // CRC32 of the data (from the last part of a split member)
    bool hasCrc = false;      // RAR 5 may keep a BLAKE2sp hash instead, or nothing
    std::optional<std::array<uint8_t, 32>> blake2sp;  // RAR 5: the BLAKE2sp hash of the data
    std::time_t modified = 0;
    uint32_t hostOs = 0;               // MZ_OSTYPE_*
    uint32_t dosAttributes = 0;        // kDos* bits (from the mode for Unix hosts)
    std::optional<uint32_t> unixMode;  // the permission bits of a Unix-made member
    std::string method;                // "m0" (stored) to "m5" (best)
    bool stored = false;               // method 0: the data is the file itself
    bool encrypted = false;
    bool solid = false;             // decoding needs the members before it
    int unpackVersion = 0;          // RAR 4: the version needed to decode (15, 20, 26, 29, 36); RAR 5: 0 or 1
    std::vector<DataSegment> data;  // where the packed data lies, volume by volume
    std::size_t headerVolume = 0;   // where its (first) header begins
    uint64_t headerOffset = 0;
    std::optional<RarDamage> damage;  // its own data is cut short: what to report for it
};

// A header block as it lies in a volume (for rebuilding a clean copy of a damaged archive).
struct RarBlock {
    std::size_t volume = 0;
    uint64_t offset = 0;
    uint64_t headerSize = 0;
    uint64_t dataSize = 0;
    int member = -1;  // the index in RarArchive::members of the member it describes, or -1
};

struct RarArchive {
    int version = 0;      // 4 or 5
    bool volume = false;  // part of a multi-volume set
    bool solid = false;
    bool headersEncrypted = false;        // nothing past the main header can be read
    bool moreVolumes = false;             // the last volume read says another follows
    std::vector<uint64_t> markerOffsets;  // per volume: where the RAR marker starts (behind a stub)
    std::vector<RarMember> members;
    std::vector<RarBlock> fileBlocks;    // the sound file headers, in order, all volumes
    std::optional<RarBlock> mainHeader;  // the first volume's, when sound
    std::vector<RarDamage> damage;       // damaged or cut headers, in the order met
};

// Reads the headers of `volumes` in order as one archive: each file must begin with the RAR
// marker or be an executable with the marker where libarchive looks for it (a self-extractor).
// Members continued from a previous volume add to that member. Throws plugin::ArchiverError
// only when nothing can be read: MZ_ERROR_NOT_FIND_ARC_FILE, MZ_ERROR_NOT_ARC_FILE (no marker,
// or a volume of another version); damage after the marker is listed in `damage`.
RarArchive readRarHeaders(const std::vector<std::string> &volumes);

// The parts of the set `path` belongs to that lie beside it, first to last: "x.part1.rar",
// "x.part2.rar", ... (any width; the first may end in .exe) or "x.rar", "x.r00", "x.r01", ...,
// "x.r99", "x.s00", ... Only `path` when its headers say it is no volume. A part named in the
// middle of a set starts the set at its first part when that exists. `missing` names the part
// the last one found says comes next when it is not there.
struct VolumeSet {
    std::vector<std::string> parts;
    std::string missing;
    std::optional<RarArchive> headers;  // when `path` is no volume: its headers, read once
};
VolumeSet volumeSetOf(const std::string &path);

// Why `member` cannot be decoded, as the code and reason to report; code 0 when it can.
struct Undecodable {
    int32_t code = 0;
    std::string reason;
};
Undecodable undecodableReason(const RarMember &member, int version);

}  // namespace mizuru::unrar32
