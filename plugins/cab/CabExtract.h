// Extracting members of an opened cabinet to a directory, over the shared safe-extraction code:
// nothing is written outside the destination nor through a symbolic link, and a file is
// renamed into place only when complete.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugins/cab/CabReader.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/SafePath.h"

namespace mizuru::cab {

struct ExtractOptions {
    bool withPaths = true;   // false: every member lands in the destination under its last component
    bool overwrite = false;  // false: an existing file is kept and reported
    std::function<bool(const Member &)> select;  // null: every member
    ProgressFn progress;
    plugin::ExpansionLimit expansionLimit;  // what the whole extraction may write
};

struct ExtractReport {
    std::vector<std::string> extracted;          // member names
    std::vector<std::string> keptExisting;       // members not written because the file exists
    std::vector<std::string> refused;            // members whose names lead outside the destination
    std::vector<plugin::ArchiverError> skipped;  // members not written for another reason (a path
                                                 // an earlier member took, a directory in the way)
    std::vector<std::string> notes;              // lines for the output: a name's root removed
};

// Extracts the selected members into `destination` (made when missing). A member whose name
// climbs out with "..", or whose path crosses a symbolic link, is refused and reported; the
// others go on (an absolute name lands inside, its root removed, with a note). A decoding or
// writing failure throws ArchiverError and leaves no partial file; so does passing the
// expansion limit (MZ_ERROR_EXPANSION_LIMIT). Files get the member's time, and its read-only
// and execute attributes as permissions (less the umask).
ExtractReport extractMembers(Cabinet &cabinet, const std::string &destination, const ExtractOptions &options);

// Decodes member `index` of `cabinet` into `file` and commits it with the member's time and
// permissions. `progress` (may be null) gets InProcess events through `event`; `guard` (may be
// null) counts the bytes written.
void decodeToFile(Cabinet &cabinet, std::size_t index, plugin::ExtractedFile &file, const ProgressFn *progress,
                  ProgressEvent *event, plugin::ExpansionGuard *guard = nullptr);

}  // namespace mizuru::cab
