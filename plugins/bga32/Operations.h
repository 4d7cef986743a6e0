// What libbga32.so does behind its entries (exported in Bga32.cpp), over the BGA engine and the
// shared code: the commands that write an archive (PackCommands.cpp) and those that read one
// (ExtractCommands.cpp), and what both sides share (Archives.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/bga/ArchiveReader.h"
#include "plugins/bga32/BgaCommand.h"
#include "plugins/common/ArchiverLibrary.h"

namespace mizuru::bga32 {

// The BGA family behind the Bga entries: a command text begins with its letter (a x d s).
// There is no ExtractMem.
struct BgaFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

// The commands. Each returns the result code; failures throw ArchiverError (bga::Error is one).
int32_t packFiles(const BgaRequest &request, const plugin::ProgressSender &progress,
                  plugin::OutputBuffer &messages);  // a
int32_t deleteMembers(const BgaRequest &request, const plugin::ProgressSender &progress,
                      plugin::OutputBuffer &messages);  // d
int32_t extractMembers(const BgaRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages);                                // x
int32_t makeSelfExtractor(const BgaRequest &request, plugin::OutputBuffer &messages);  // s
bool passesCheck(const std::string &path, int32_t mode);
plugin::MemberListing readMemberList(const std::string &path);

// Shared by both sides (Archives.cpp).

// Throws unless `path` is an archive: a file that begins with a BGA member whose data begins as
// its method's data does, or an empty file named .gza or .bza (an archive whose members were
// all deleted). ArchiverError: MZ_ERROR_NOT_FIND_ARC_FILE when nothing is there,
// MZ_ERROR_NOT_ARC_FILE for any other file.
void requireArchive(const std::string &path);
// The archive at `path` (behind one of our self-extracting programs, too), every header read;
// throws as requireArchive, then the engine's errors. Listing and extracting salvage (every
// member that can be read); rewriting reads strictly.
std::unique_ptr<bga::ArchiveReader> openArchive(const std::string &path, bga::ReadMode mode = bga::ReadMode::Strict);
// True when the name ends in .gza or .bza, in any case.
bool hasBgaExtension(std::string_view path);
// The method of the members `a` adds: the one the archive's members use (an archive holds one
// method); for an archive without members, BZ2 for a .bza name and GZIP for any other.
bga::Method methodForNewMembers(const std::string &archive, const bga::ArchiveReader *existing);
// The member patterns a command names ('\' read as '/'; every member without names), and
// whether a member matches them (a directory also by its name without the closing '/').
plugin::WildcardSet memberPatternsOf(const BgaRequest &request);
bool memberMatches(const plugin::WildcardSet &patterns, const bga::Member &member);
// The listing record of a member.
plugin::MemberInfo memberInfoOf(const bga::Member &member);

}  // namespace mizuru::bga32
