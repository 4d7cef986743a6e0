/*
 * Keeps a library's open archives in a map by handle and walks each one's member list by index,
 * with one mutex around every public call. A search starts in findFirst, which sets the filter and
 * rewinds; it and findNext then both go through advance. That step records the index of its match,
 * from which memberInfo64 later fills the larger record. advance takes no lock itself, because its
 * callers already hold the mutex, which is not recursive.
 */
#include "plugins/common/ArchiveTable.h"

#include "plugins/common/ArchiverError.h"

namespace mizuru::plugin {

MZ_HARC ArchiveTable::open(std::string archivePath, MemberListing listing, WildcardOptions patterns) {
    std::lock_guard lock(mutex_);
    // With handles 1 and 2 open and the counter at its maximum, the loop passes over 0, 1 and 2
    // and settles on 3.
    do {
        ++lastHandle_;  // wraps after 2^32 opens; 0 and handles still open are skipped
    } while (lastHandle_ == 0 || archives_.count(lastHandle_) != 0);
    archives_[lastHandle_] = OpenArchive{std::move(archivePath), std::move(listing), patterns, {}, 0, {}, false};
    return lastHandle_;
}

int32_t ArchiveTable::close(MZ_HARC handle) {
    std::lock_guard lock(mutex_);
    return archives_.erase(handle) != 0 ? MZ_OK : MZ_ERROR_HARC_ISNOT_OPENED;
}

int32_t ArchiveTable::advance(OpenArchive &archive, void *record) {
    const std::vector<MemberInfo> &members = archive.listing.members;
    // Cleared first, so a walk that runs out leaves no member for memberInfo64 to report.
    archive.found.reset();
    while (archive.next < members.size()) {
        // The index moves on before the filter test, so a match sits at next - 1: for a.txt, b.c,
        // c.txt and *.txt, the second call starts at 1, skips b.c, finds 2 and leaves next at 3.
        const MemberInfo &member = members[archive.next++];
        if (!archive.filter.matches(member.name)) continue;
        if (record != nullptr) fillIndividualInfo(member, *static_cast<MZ_INDIVIDUALINFO *>(record));
        archive.found = archive.next - 1;
        return 0;
    }
    return archive.listing.end;
}

int32_t ArchiveTable::findFirst(MZ_HARC handle, const char *wildcard, void *record) {
    std::lock_guard lock(mutex_);
    auto found = archives_.find(handle);
    if (found == archives_.end()) return MZ_ERROR_HARC_ISNOT_OPENED;
    OpenArchive &archive = found->second;
    try {
        // Parsed before the walk state is touched: if the pattern is refused, the earlier search
        // can still be continued.
        archive.filter = WildcardSet::fromText(wildcard, archive.patterns);
    } catch (const ArchiverError &error) {
        return error.code();
    }
    archive.next = 0;
    archive.found.reset();
    archive.searching = true;
    return advance(archive, record);
}

int32_t ArchiveTable::findNext(MZ_HARC handle, void *record) {
    std::lock_guard lock(mutex_);
    auto found = archives_.find(handle);
    if (found == archives_.end()) return MZ_ERROR_HARC_ISNOT_OPENED;
    // The flag stays set after the last member, so further calls repeat the listing's end result.
    if (!found->second.searching) return MZ_ERROR_NOT_SEARCH_MODE;
    return advance(found->second, record);
}

int32_t ArchiveTable::memberInfo64(MZ_HARC handle, MZ_MEMBERINFO64 *record) {
    std::lock_guard lock(mutex_);
    auto found = archives_.find(handle);
    if (found == archives_.end()) return MZ_ERROR_HARC_ISNOT_OPENED;
    const OpenArchive &archive = found->second;
    if (!archive.found) return MZ_ERROR_NOT_SEARCH_MODE;
    if (record == nullptr) return MZ_ERROR_UNEXPECTED;
    fillMemberInfo64(archive.listing.members[*archive.found], *record);
    return MZ_OK;
}

bool ArchiveTable::isOpen(MZ_HARC handle) const {
    std::lock_guard lock(mutex_);
    return archives_.count(handle) != 0;
}

std::optional<std::string> ArchiveTable::archivePath(MZ_HARC handle) const {
    std::lock_guard lock(mutex_);
    auto found = archives_.find(handle);
    if (found == archives_.end()) return std::nullopt;
    return found->second.path;
}

}  // namespace mizuru::plugin
