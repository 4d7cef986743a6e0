// Writing cabinets over libgcab: one folder, MSZIP (or stored), names with '\' separators,
// DOS times and attributes from the files.
#pragma once

#include <string>
#include <vector>

#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {

struct PackEntry {
    std::string name;    // member name, UTF-8; '/' or '\' between components
    std::string source;  // the file to read
};

struct PackOptions {
    Method method = Method::MsZip;  // MsZip or Stored
    ProgressFn progress;            // Begin for each new file, Copy for each member carried over
};

struct PackResult {
    std::vector<std::string> added;     // new member names (stored form with '/')
    std::vector<std::string> replaced;  // old members replaced by a new file of the same name
    std::size_t kept = 0;               // old members carried over
    std::vector<std::string> skipped;   // sources not packed: the archive itself
};

// Packs `entries` into the cabinet `archive`. An existing cabinet keeps its members, except
// those a new entry of the same name replaces (its members are decoded and packed again: the
// result is a single new folder). Every limit of the format is checked before anything is
// written; the cabinet is written to a temporary file beside `archive` and renamed over it only
// when complete, so on any failure (cancellation included) the old cabinet stays as it was.
// Throws Error: NotCabinet (`archive` exists and is something else), OpenFailed (a source),
// BadName, NameTooLong, TooManyMembers, TooLarge, TempFile, WriteFailed, DiskFull, Cancelled,
// and the reader's errors for a damaged old cabinet.
PackResult packCabinet(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options);

}  // namespace mizuru::cab
