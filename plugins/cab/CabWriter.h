// Packing files into a cabinet, new or existing: one folder, MSZIP (or stored), names with '\'
// separators, DOS times and attributes from the files (CabFormatWriter.h writes the bytes).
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
// Throws ArchiverError: MZ_ERROR_NOT_ARC_FILE (`archive` exists and is something else),
// MZ_ERROR_NOT_EXIST / MZ_ERROR_FILE_OPEN (a source), MZ_ERROR_UNSAFE_PATH / MZ_ERROR_NOT_FILENAME /
// MZ_ERROR_LONG_FILE_NAME (a name), MZ_ERROR_TOO_MANY_FILES, MZ_ERROR_ADD_TO_LARGE, MZ_ERROR_TMP_OPEN,
// MZ_ERROR_CANNOT_WRITE (also when the storage is full), MZ_ERROR_USER_CANCEL,
// and the reader's errors for a damaged old cabinet.
PackResult packCabinet(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options);

}  // namespace mizuru::cab
