// The archives a library has open for listing (OpenArchive ... CloseArchive): handles and the
// FindFirst/FindNext walk over each archive's member list. One table per library.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mizuru/arcapi.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/Wildcard.h"

namespace mizuru::plugin {

class ArchiveTable {
public:
    // Registers an opened archive with the members the library read; returns its handle
    // (never 0, never one that is still open). `patterns` says how FindFirst reads its
    // wildcard (ZIP turns character classes on).
    MZ_HARC open(std::string archivePath, MemberListing listing, WildcardOptions patterns = {});

    // MZ_OK, or MZ_ERROR_HARC_ISNOT_OPENED.
    int32_t close(MZ_HARC handle);

    // The entry points' results: 0 found (the record, an MZ_INDIVIDUALINFO, filled when not
    // null), the listing's end result (-1 for an archive read to its end) after the last
    // member, MZ_ERROR_HARC_ISNOT_OPENED for an unknown handle,
    // MZ_ERROR_NOT_SEARCH_MODE for findNext before findFirst. `wildcard`: patterns separated
    // by blanks, null or "" for every member.
    int32_t findFirst(MZ_HARC handle, const char *wildcard, void *record);
    int32_t findNext(MZ_HARC handle, void *record);
    // GetMemberInfo64: the member the last findFirst/findNext found, whole; MZ_ERROR_NOT_SEARCH_MODE
    // when there is none (no search yet, or the walk has ended).
    int32_t memberInfo64(MZ_HARC handle, MZ_MEMBERINFO64 *record);

    bool isOpen(MZ_HARC handle) const;
    // The archive's path as given to open(); std::nullopt for an unknown handle.
    std::optional<std::string> archivePath(MZ_HARC handle) const;

private:
    struct OpenArchive {
        std::string path;
        MemberListing listing;
        WildcardOptions patterns;
        WildcardSet filter;
        std::size_t next = 0;
        std::optional<std::size_t> found;  // the member the last search returned
        bool searching = false;
    };
    int32_t advance(OpenArchive &archive, void *record);

    mutable std::mutex mutex_;
    std::map<MZ_HARC, OpenArchive> archives_;
    MZ_HARC lastHandle_ = 0;
};

}  // namespace mizuru::plugin
