// Extracting members of an opened cabinet to a directory, safely: nothing is written outside
// the destination, never through a symbolic link, and a file is replaced only when complete.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugins/cab/CabReader.h"

namespace mizuru::cab {

struct ExtractOptions {
    bool withPaths = true;   // false: every member lands in the destination under its last component
    bool overwrite = false;  // false: an existing file is kept and reported
    std::function<bool(const Member &)> select;  // null: every member
    ProgressFn progress;
};

struct ExtractReport {
    std::vector<std::string> extracted;     // member names
    std::vector<std::string> keptExisting;  // members not written because the file exists
    std::vector<std::string> refused;       // members whose names lead outside the destination
};

// Extracts the selected members into `destination` (made when missing). A member whose name is
// absolute or has a ".." component, or whose path crosses a symbolic link, is refused and
// reported; the others go on. A decoding or writing failure throws Error and leaves no partial
// file. Files get the member's time and its read-only/execute attributes as permissions.
ExtractReport extractMembers(Cabinet &cabinet, const std::string &destination, const ExtractOptions &options);

// The path components of a member name ('/' or '\' separated), "." dropped; empty when the
// name is absolute or has a ".." or no component, i.e. when it may not be extracted.
std::vector<std::string> safeComponents(const std::string &memberName);

// Writes to an open descriptor; reports progress every MiB. Used for extraction and for
// carrying old members over when a cabinet is rewritten.
class FileSink : public ByteSink {
public:
    FileSink(int fd, const ProgressFn *progress, ProgressEvent *event) : fd_(fd), progress_(progress), event_(event) {}
    bool write(const void *data, std::size_t length) noexcept override;

private:
    int fd_;
    const ProgressFn *progress_;
    ProgressEvent *event_;
    uint64_t nextReport_ = 1 << 20;
};

}  // namespace mizuru::cab
