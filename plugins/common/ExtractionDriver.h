// The one extraction driver: extract, test, ExtractMem and listing over any engine's
// MemberReader (MemberReader.h), keeping the rules every library shares.
//
// - Destination claims: one path, one member. A later member landing where an earlier one of
//   this extraction went is refused (MZ_ERROR_SAME_NAME), unless the family's rule lets a later
//   copy of the same name win; the replacement is then said in the messages.
// - Links deferred and checked: hard links after every file, only to a file (or hard link)
//   this extraction made; symbolic links after them, only when they stay inside; directory
//   times and modes last.
// - One expansion limit a command: declared sizes admitted before the first byte, every byte
//   counted.
// - Every member's data checked: the engine checks its CRC, the driver its length against the
//   declared size (data past it, or short of it, is damage).
// - Salvage: a damaged member or header costs that member only; every member that can be read
//   before and after it comes out, and the result code says what was damaged.
// - Messages go through OutputBuffer, which escapes control characters in names.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/MemberReader.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"
#include "plugins/common/SafePath.h"

namespace mizuru::plugin {

// Which members a command works on; empty: every member.
using MemberSelection = std::function<bool(const ArchiveMember &)>;

// What a family decides itself when it extracts.
struct ExtractRules {
    std::string destination;  // "" is the current directory
    bool withPaths = true;    // false: every file lands in the destination itself, directories skipped
    // What separates (and roots) the family's member names: see safeRelativePath.
    Separators separators = Separators::SlashOrBackslash;
    MemberSelection selects;
    // When no member was chosen: MZ_WARNING_NOTHING_DONE (true), or MZ_OK with the summary.
    bool nothingChosenIsNothingDone = true;
    // A later member of the same name replaces the earlier one (tar, whose appended copies
    // update a member); otherwise the later one is refused with MZ_ERROR_SAME_NAME.
    bool laterCopyWins = false;
    // The family's rule for a file already in the destination before this extraction: an error
    // keeps the file and is reported; std::nullopt replaces it. Empty: always replace.
    std::function<std::optional<ArchiverError>(const struct stat &existing, const ArchiveMember &member,
                                               const std::string &relative)>
        keepExisting;
    ExpansionLimit expansionLimit;
};

// Extracts the chosen members. Returns MZ_OK, the first error noted (a warning only while no
// error came), or MZ_WARNING_NOTHING_DONE; `messages` says what happened. Throws
// ArchiverError for what ends the command: MZ_ERROR_USER_CANCEL, MZ_ERROR_EXPANSION_LIMIT, a full
// storage, a destination that cannot be made.
int32_t extractMembers(MemberReader &reader, const ExtractRules &rules, const ProgressSender &progress,
                       OutputBuffer &messages);

// Reads every chosen member's data through, checking it without writing it: "OK name" or
// "FAILED why" for each. Returns the result code as extractMembers does.
int32_t testMembers(MemberReader &reader, const MemberSelection &selects, OutputBuffer &messages);

// Every member the engine presents, and what the walk ends with: -1, or the code of the first
// damage (a warning only while no error came). Throws the engine's error when not one member
// can be read (not an archive of the family's type).
MemberListing listMembers(MemberReader &reader);

// ExtractMem: the file member named exactly `wanted`, else the first file member the name
// matches as a pattern, into buffer[0, size). `written` gets the bytes written. Returns MZ_OK,
// or MZ_ERROR_BUFFER_TOO_SMALL with the buffer full; throws MZ_ERROR_NOT_FIND_FILE when no file
// member matches (the damage's code when the archive is damaged, as the member may have stood
// there), or the member's own damage or refusal.
int32_t extractToMemory(MemberReader &reader, const std::string &wanted, const ExpansionLimit &limit,
                        const ProgressSender &progress, uint8_t *buffer, uint32_t size, uint32_t &written);

}  // namespace mizuru::plugin
