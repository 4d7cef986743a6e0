// The ZIP engine: packing, updating, deleting, extracting, listing and checking ZIP archives
// (README.md beside this file says how). It knows nothing of command texts or archiver-library entry points; the
// wrappers in plugins/zip32 translate those into the calls below.
//
// Errors that end an operation are thrown as ZipError, carrying a result code of
// include/mizuru/arcapi.h (MZ_ERROR_*). Problems with single members (a bad name, a member that
// may not be written) do not end the operation: they are collected in the OperationResult.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/Progress.h"

namespace mizuru::zip {

// Errors of the engine are those of the archiver libraries' shared code: a result code and a
// message naming the path.
using ZipError = plugin::ArchiverError;

// What a finished operation did, and the worst problem met on the way (MZ_OK, a warning below
// 0x8000, or an error code of a member that was skipped while the others went on).
struct OperationResult {
    int32_t code = 0;
    std::vector<std::string> problems;  // one line for each problem met
    std::vector<std::string> done;      // one line for each member added, extracted or deleted
    uint64_t processed = 0;             // members added, extracted or deleted

    // Records a problem; `problem` becomes the code unless a worse one is already there.
    void note(int32_t problem, std::string message);
    // Records a member dealt with.
    void record(std::string line);
};

// Progress of a running operation. The callback answers false to stop: the engine then cleans
// up (a half-written archive is removed, the old one stays whole) and throws ZipError with
// MZ_ERROR_USER_CANCEL.
// The stages every engine reports (plugins/common/Progress.h).
using ProgressStage = plugin::ProgressStage;

struct ProgressEvent {
    ProgressStage stage = ProgressStage::Begin;
    std::string source;       // packing: the file on disk; extracting: the member name
    std::string destination;  // packing: the member name; extracting: the file written
    uint64_t size = 0;
    uint64_t done = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    time_t mtime = 0;
    uint8_t hostSystem = 3;
    uint32_t externalAttributes = 0;
    std::string method;
};

using ProgressFn = std::function<bool(const ProgressEvent &)>;

// One member as the listing sees it.
struct MemberInfo {
    uint64_t index = 0;
    std::string name;           // UTF-8, '/' between components, directories end with '/'
    bool nameConverted = true;  // false: kept as the bytes stored (plugins/zip/README.md: names)
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    time_t mtime = 0;        // from the Unix time extra field when present, else DOS time
    uint16_t method = 0;     // ZIP method number (0 stored, 8 deflate, ...)
    uint8_t hostSystem = 0;  // upper byte of "version made by"
    uint32_t externalAttributes = 0;
    bool encrypted = false;
    bool isDirectory = false;
    bool isSymlink = false;

    uint32_t unixMode() const { return hostSystem == 3 ? externalAttributes >> 16 : 0; }
};

// A file or directory to put into the archive under memberName ('/' separated, UTF-8; a
// directory may end with '/').
struct PackEntry {
    std::string diskPath;
    std::string memberName;
};

enum class AddMode {
    AddOrReplace,  // add every entry, replacing members of the same name
    Update,        // add new entries; replace a member only when the file is newer
    Freshen,       // replace members whose file is newer; add nothing new
};

struct PackOptions {
    int level = 6;  // 0 stores, 1..9 deflate
    AddMode mode = AddMode::AddOrReplace;
    bool directoryEntries = true;         // also write entries for directories (and parent directories)
    bool stampArchiveWithNewest = false;  // give the archive the time of its newest member
};

// Packs entries into the archive, creating it or adding to it. Members not replaced are
// copied unchanged. The archive is written to a temporary file beside it and renamed over it
// only when complete. An entry that is the archive itself is skipped.
OperationResult pack(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options,
                     const ProgressFn &progress = {});

// What is wrong with an archive that was read all the same (code 0: nothing): its end records
// or its central directory are damaged or missing, and its members were found from their own
// headers (MZ_ERROR_HEADER_BROKEN).
struct ArchiveDamage {
    int32_t code = 0;
    std::string message;
};

using MemberFilter = std::function<bool(const MemberInfo &)>;

// Deletes the members the filter accepts.
OperationResult deleteMembers(const std::string &archive, const MemberFilter &filter, const ProgressFn &progress = {});

enum class Overwrite { Never, Always };

struct ExtractOptions {
    bool junkPaths = false;  // write every member into the destination itself
    Overwrite overwrite = Overwrite::Never;
    plugin::ExpansionLimit expansionLimit;  // what the whole extraction may write
};

// Extracts the members the filter accepts (all when it is empty) below destination. An archive
// whose members share bytes (their headers and data overlap: a bomb) is refused whole with
// MZ_ERROR_HEADER_BROKEN; passing the expansion limit ends the extraction with
// MZ_ERROR_EXPANSION_LIMIT. A damaged archive is salvaged (ArchiveDamage): what can be read is
// extracted, and the result carries the damage's code.
OperationResult extract(const std::string &archive, const std::string &destination, const ExtractOptions &options,
                        const MemberFilter &filter = {}, const ProgressFn &progress = {});

// Extracts the first member the filter accepts into buffer. Returns the bytes written; throws
// ZipError with MZ_ERROR_BUFFER_TOO_SMALL after writing the first `size` bytes of a larger
// member, and MZ_ERROR_NOT_FIND_FILE when no member matches (the damage's code when the archive
// is damaged: the member may have stood there); refuses what extract refuses.
uint64_t extractToMemory(const std::string &archive, const MemberFilter &filter, void *buffer, uint64_t size,
                         const ProgressFn &progress = {}, const plugin::ExpansionLimit &expansionLimit = {});

// The members, salvaged from a damaged archive as extract reads them; `damage` (when given) says
// what was wrong.
std::vector<MemberInfo> list(const std::string &archive, ArchiveDamage *damage = nullptr);

// Directory: the central directory reads whole; Headers: also every member header stands where
// it says; FullCrc: also every member's data matches its CRC and size.
enum class CheckDepth { Directory, Headers, FullCrc };

// Throws ZipError describing the first problem found.
void check(const std::string &archive, CheckDepth depth);

// A self-extracting stub was put in front of the archive: rewrite the stored offsets so they
// count from the start of the combined file. Returns the shift that was corrected (0 when the
// offsets were already right; the file is then left untouched).
int64_t adjustOffsets(const std::string &archive);

// Removes whatever stands before the first member, fixing the offsets. Returns the bytes
// removed (0 when there was no stub).
int64_t removeStub(const std::string &archive);

}  // namespace mizuru::zip
