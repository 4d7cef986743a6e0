// Directory search with wildcards: '*' any run, '?' one character, "*.*" every name (with or
// without a dot). Names compare case-sensitively, as the file system names files. A name that
// begins with '.' is hidden; nothing is a system file. "." and ".." are never returned.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace mizuru::platform {

// Attribute bits, as in the search's attribute masks and TSearchRec::Attr.
enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
    faSymLink = 0x400,  // the entry is a symbolic link (its other bits describe the target)
    faAnyFile = 0x1FF | faSymLink,
};

struct TSearchRec {
    std::string Name;         // the entry's name (no directory)
    uint32_t Attr = 0;        // fa* bits
    int64_t Size = 0;         // bytes (0 for directories)
    timespec Time{};          // last-write time, UTC

    // Search state.
    DIR* handle = nullptr;
    std::string directory;    // the directory searched, with a trailing '/' or empty for "."
    std::string mask;
    uint32_t wanted = 0;
};

// True when name matches mask by the rules above.
bool MatchesMask(std::string_view name, std::string_view mask);
bool HasWildcard(std::string_view text);

// Starts a search of `pattern` (a directory part and a mask, e.g. "sub/*.txt") for entries
// whose attributes are within `attributes`: hidden entries only with faHidden, directories only
// with faDirectory. Returns 0 and fills rec with the first entry, or an errno value (ENOENT
// when nothing matches); after a non-zero result there is nothing to close.
int FindFirst(const std::string& pattern, uint32_t attributes, TSearchRec& rec);
// The next entry: 0, or ENOENT at the end.
int FindNext(TSearchRec& rec);
// Ends the search (safe to call twice).
void FindClose(TSearchRec& rec);

// The attributes of a path (links followed, faSymLink added for a link); -1 when it cannot
// be examined.
int64_t FileGetAttr(const std::string& path);

}  // namespace mizuru::platform
