// Types shared by the CAB engine: members, methods, limits, errors and progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/Progress.h"

namespace mizuru::cab {

// Compression of a folder (typeCompress, low 4 bits).
enum class Method { Stored, MsZip, Quantum, Lzx, Unknown };

// "stored", "mszip", "quantum", "lzx" or "unknown" (fits MZ_INDIVIDUALINFO.szMode).
const char *methodName(Method method) noexcept;

// The format's hard limits (16-bit counts, 32 KiB blocks, signed 32-bit cabinet size).
inline constexpr uint32_t kMaxMembers = 65535;
inline constexpr uint32_t kBlockSize = 32768;
inline constexpr uint64_t kMaxFolderBytes = uint64_t{65535} * kBlockSize;  // 0x7FFF8000
inline constexpr uint64_t kMaxCabinetBytes = 0x7FFFFFFF;
inline constexpr std::size_t kMaxNameBytes = 255;

// CFFILE attribute bits.
inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrHidden = 0x02;
inline constexpr uint16_t kAttrSystem = 0x04;
inline constexpr uint16_t kAttrArchive = 0x20;
inline constexpr uint16_t kAttrExecute = 0x40;
inline constexpr uint16_t kAttrUtf8Name = 0x80;

// One member of a cabinet as read from its CFFILE entry.
struct Member {
    std::string name;           // UTF-8, '/' between components
    std::string storedName;     // the bytes of the CFFILE name, '\' as stored
    bool nameConverted = true;  // false: the stored bytes could not be read as a known charset
    uint32_t size = 0;
    uint32_t compressedSize = 0;  // CAB keeps packed sizes per folder only: the member's share
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t attributes = 0;
    Method method = Method::Unknown;
    bool splitAcrossCabinets = false;  // its data continues in another cabinet of a set
};

// Failures are thrown as plugin::ArchiverError carrying the MZ_* result code that fits
// (MZ_ERROR_NOT_ARC_FILE, MZ_ERROR_EOF, MZ_ERROR_FILE_CRC, ...) and a message naming the file.
using plugin::ArchiverError;

// Where a long operation is: the stages every engine reports (plugins/common/Progress.h).
using Stage = plugin::ProgressStage;

struct ProgressEvent {
    Stage stage = Stage::Begin;
    std::string source;       // the file read (packing) or the member (extracting)
    std::string destination;  // the member written (packing) or the file written (extracting)
    uint64_t size = 0;
    uint64_t done = 0;
    const Member *member = nullptr;  // extracting: the member
};

// Called as work proceeds; returning false asks the operation to stop (it then cleans up and
// throws MZ_ERROR_USER_CANCEL).
using ProgressFn = std::function<bool(const ProgressEvent &)>;

}  // namespace mizuru::cab
