// What libunarj32j.so does behind its entries (exported in Unarj32.cpp), over the ARJ engine
// and the shared code: choosing members (Members.cpp), extracting them (Extraction.cpp),
// testing, listing and checking (Members.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/arj/Archive.h"
#include "plugins/common/ArchiverLibrary.h"
#include "plugins/unarj32j/ArjCommand.h"

namespace mizuru::unarj32j {

// The ARJ family behind the Unarj entries: a command text begins with its letter (x e t);
// ExtractMem's text has none.
struct UnarjFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

// The members a command works on: those of one chapter (the last, or -jb's), that the names
// match (every member without names), not excluded by -jx and within the -jo/-job dates.
// Volume and chapter labels are never chosen: they are markers, not files.
class MemberChoice {
public:
    // Throws ArchiverError(MZ_ERROR_COMMAND_NAME) for a chapter the archive does not have.
    MemberChoice(const ArjRequest &request, const arj::ArchiveReader &reader);
    bool chooses(const arj::Member &member) const;
    // The member of this chapter named exactly `name`, else the first whose name the pattern
    // `name` matches; labels and directories are never found. Null when there is none.
    const arj::Member *find(const std::string &name) const;
    // The file member a hard-link member stands for (its target, in this chapter); null when
    // the archive holds none.
    const arj::Member *linkedFile(const arj::Member &link) const;

private:
    bool inChapter(const arj::Member &member) const;

    const arj::ArchiveReader &reader_;
    unsigned chapter_;
    plugin::WildcardSet patterns_;
    plugin::WildcardSet exclusions_;
    platform::TDateTime earliest_, latest_;  // 0: no bound
};

// Throws ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE) when the archive a command reads is missing.
void requireArchive(const std::string &archive);

// Opens an archive for listing and extracting: salvaging, so that what a damaged archive still
// holds can be read.
std::unique_ptr<arj::ArchiveReader> openSalvaging(const std::string &archive);

// Calls `note(code, message)` for what the reader found wrong with the archive as a whole: its
// broken stretches, a missing volume, a missing end marker.
void noteArchiveProblems(const arj::ArchiveReader &reader,
                         const std::function<void(int32_t, const std::string &)> &note);

// The member as FindFirst/FindNext and the progress records show it.
plugin::MemberInfo memberInfoOf(const arj::Member &member);

// The commands; each returns the result code and throws ArchiverError or arj::Error.
int32_t extractMembers(const ArjRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages);                          // x, e
int32_t testMembers(const ArjRequest &request, plugin::OutputBuffer &messages);  // t
int32_t extractMemberToMemory(const ArjRequest &request, const plugin::ProgressSender &progress, uint8_t *buffer,
                              uint32_t size, uint32_t &written);
plugin::MemberListing readMemberList(const std::string &path);
bool passesCheck(const std::string &path, int32_t mode) noexcept;

}  // namespace mizuru::unarj32j
