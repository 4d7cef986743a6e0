// Where the central directory of a ZIP file lies, read straight from the bytes. Its offsets may
// not count from the start of the file (a stub was put in front and nobody adjusted them,
// which some readers refuse); this finds the shift so that such archives can still be read,
// adjusted, or stripped of their stub.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/common/AtomicFile.h"

namespace mizuru::zip::detail {

struct CentralDirectoryLocation {
    uint64_t fileSize = 0;
    uint64_t eocdPos = 0;  // actual position of the end-of-central-directory record
    bool zip64 = false;
    uint64_t zip64EocdPos = 0;     // actual position of the Zip64 end record
    uint64_t zip64LocatorPos = 0;  // actual position of the Zip64 locator
    uint64_t statedCdOffset = 0;   // the central directory's offset as stored
    uint64_t cdSize = 0;
    uint64_t entries = 0;
    int64_t shift = 0;  // actual minus stated offsets (the stub's length)

    uint64_t actualCdOffset() const { return statedCdOffset + static_cast<uint64_t>(shift); }
};

// Reads the end records of the file at path. nullopt when it holds none that adds up.
std::optional<CentralDirectoryLocation> locateCentralDirectory(const std::string &path);

// Rewrites the file without its first `dropPrefix` bytes and with every stored offset made to
// count from the new start (actual positions minus dropPrefix). Written beside the file and
// renamed over it. Throws ZipError.
void rewriteOffsets(const std::string &path, const CentralDirectoryLocation &where, uint64_t dropPrefix);

// Writes into `out` the first `prefixLength` bytes of the file `prefixFrom` (a stub), then the
// archive at `path` without its first `dropPrefix` bytes, with every stored offset moved so
// that it counts from the start of the output.
void writeShifted(plugin::AtomicFile &out, const std::string &prefixFrom, uint64_t prefixLength,
                  const std::string &path, const CentralDirectoryLocation &where, uint64_t dropPrefix);

// The smallest actual local-header position of the members (where the stub ends).
uint64_t firstLocalHeader(const std::string &path, const CentralDirectoryLocation &where);

// The actual position of each member's header, in the order of the central directory (which
// is the order of MemberInfo::index). Throws ZipError.
std::vector<uint64_t> localHeaderPositions(const std::string &path, const CentralDirectoryLocation &where);

// Checks that a member header stands where each central header says and carries the same name.
// Throws ZipError (MZ_ERROR_HEADER_BROKEN) naming the first one that does not.
void verifyLocalHeaders(const std::string &path, const CentralDirectoryLocation &where);

}  // namespace mizuru::zip::detail
