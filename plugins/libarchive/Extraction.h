// What the libraries over libarchive do with the members of an archive they read: the listing
// record of a member, extraction through the safe destination (links last, nothing outside
// it), one member into the caller's buffer, and reading everything through as a check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"
#include "plugins/common/Wildcard.h"
#include "plugins/libarchive/Reader.h"

namespace mizuru::libarchive {

enum class MemberKind { File, Directory, Symlink, HardLink, Other };

// What the reader's current member is. A hard link that carries data of its own (pax allows
// it) counts as a file.
MemberKind kindOf(const ArchiveReader &reader);

// The listing record of the reader's current member: name (directories end with '/'), size,
// time, attributes from its mode (read-only without a write bit, hidden for a name beginning
// with '.'), Unix as its system. The compressed size is the member's own size; a caller that
// knows better sets it.
plugin::MemberInfo memberInfoOf(const ArchiveReader &reader);

// Every member of an archive, each with its share of the compressed stream as its compressed
// size (the archive's overall ratio, since a compressed tar keeps no per-member sizes).
std::vector<plugin::MemberInfo> listMembers(const std::vector<std::string> &volumes, ReadFormats formats);

// A family's reason not to touch a member's data (encrypted, a method the reader lacks), as the
// error to report for it; std::nullopt lets it through.
using Refusal = std::function<std::optional<plugin::ArchiverError>(const ArchiveReader &)>;

// What to do when a file of a member's name already exists.
enum class Replace {
    Always,     // replace it
    Never,      // keep it and report MZ_ERROR_ALREADY_EXIST for that member
    WhenNewer,  // replace it only when the member is newer; otherwise leave it quietly
};

struct ExtractOptions {
    std::string destination;       // "" is the current directory
    plugin::WildcardSet patterns;  // the members to extract; empty: all
    bool withPaths = true;         // false: every file lands in the destination itself
    bool matchFileNames = false;   // a pattern without '/' also matches a member's file name
    Replace replace = Replace::Always;
    Refusal refuse;                         // may be empty
    plugin::ExpansionLimit expansionLimit;  // what the whole extraction may write
};

// Whether `name` (a member's, directories ending with '/') is selected by the patterns.
bool selects(const plugin::WildcardSet &patterns, const std::string &name, bool matchFileNames);

// Extracts the selected members of `reader` into the destination. Names that would leave it,
// links whose target leaves it and files behind a symbolic link are refused (MZ_ERROR_UNSAFE_PATH
// after the rest); symbolic links are made after every other member, hard links only to a file
// this extraction wrote; directory times and modes are set last. A member whose data runs past
// the size its header gives is refused (MZ_ERROR_FILE_CRC). A member that cannot be read, or
// that passes the expansion limit (MZ_ERROR_EXPANSION_LIMIT), ends the extraction with its error. Returns the result
// code: MZ_OK, the first error noted, or MZ_WARNING_NOTHING_DONE when names were given and none matched; `messages`
// says what happened. A stop from the owner window throws MZ_ERROR_USER_CANCEL.
int32_t extractMembers(ArchiveReader &reader, const ExtractOptions &options, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages);

// ExtractMem: the member named exactly `wanted` (else the first file member the name matches
// as a pattern) into buffer[0, size). `written` gets the bytes written. Returns MZ_OK, or
// MZ_ERROR_BUFFER_TOO_SMALL with the buffer full; throws MZ_ERROR_NOT_FIND_FILE when no file
// member matches, or the member's refusal or read error.
int32_t extractToMemory(const std::vector<std::string> &volumes, ReadFormats formats, const std::string &wanted,
                        const Refusal &refuse, const plugin::ProgressSender &progress, void *buffer, uint32_t size,
                        uint32_t &written, const plugin::ExpansionLimit &expansionLimit = {});

// Reads every member's data through to its end (so the checksums and the compressed stream are
// verified); throws the first refusal or read error.
void readEverything(const std::vector<std::string> &volumes, ReadFormats formats, const Refusal &refuse);

}  // namespace mizuru::libarchive
