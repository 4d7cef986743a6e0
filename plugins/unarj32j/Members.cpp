// Choosing the members a command works on, and the commands that only read headers and check
// data: t (test), the member list of OpenArchive and CheckArchive.
#include <sys/stat.h>

#include "mizuru/arcapi.h"
#include "platform/DateTime.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExtractionDriver.h"
#include "plugins/unarj32j/ArjErrors.h"
#include "plugins/unarj32j/ArjMembers.h"
#include "plugins/unarj32j/Operations.h"

namespace mizuru::unarj32j {

using arj::Member;
using plugin::ArchiverError;
using plugin::MemberInfo;

namespace {

bool isLabel(const Member &m) { return m.isVolumeLabel() || m.isChapterLabel(); }

// A directory matches its name with or without the trailing '/'.
bool nameMatches(const plugin::WildcardSet &patterns, const Member &m) {
    // The second try lets a pattern written as "docs/" find the directory whose path is held as
    // "docs"; files get only the first.
    return patterns.matches(m.path) || (m.isDirectory() && patterns.matches(m.path + "/"));
}

uint32_t osTypeOf(uint8_t hostOs) {
    switch (hostOs) {
        case arj::kHostMsDos: return MZ_OSTYPE_MSDOS;
        case arj::kHostPrimos: return MZ_OSTYPE_PRIMOS;
        case arj::kHostUnix: return MZ_OSTYPE_UNIX;
        case arj::kHostAmiga: return MZ_OSTYPE_AMIGA;
        case arj::kHostMacOs: return MZ_OSTYPE_MACOS;
        case arj::kHostOs2: return MZ_OSTYPE_OS2;
        case arj::kHostAppleGs: return MZ_OSTYPE_APPLE_GS;
        case arj::kHostAtariSt: return MZ_OSTYPE_ATARI;
        case arj::kHostNext: return MZ_OSTYPE_NEXT;
        case arj::kHostVaxVms: return MZ_OSTYPE_VAX;
        case arj::kHostWin95:
        case arj::kHostWin32: return MZ_OSTYPE_WINDOWS;
        default: return MZ_OSTYPE_OTHER;
    }
}

std::string methodText(const Member &m) {
    // Tested before the method number, so links, FIFOs and devices read "special" whatever method
    // their header carries.
    if (m.special) return "special";
    switch (m.method) {
        case arj::kMethodStored: return "stored";
        case 1:
        case 2:
        case 3:
        case arj::kMethodFastest: return "arj-m" + std::to_string(m.method);
        default: return "arj-" + std::to_string(m.method);
    }
}

}  // namespace

// Without -jb the choice is the archive's last chapter, which is 0 when it has no chapters. With
// three chapters, -jb2 selects the second and -jb4 throws.
MemberChoice::MemberChoice(const ArjRequest &request, const arj::ArchiveReader &reader)
    : reader_(reader),
      chapter_(reader.info().lastChapter),
      patterns_(request.names),
      exclusions_(request.exclusions),
      earliest_(request.earliest),
      latest_(request.latest) {
    if (request.chapter) {
        if (*request.chapter > reader.info().lastChapter)
            throw ArchiverError(
                MZ_ERROR_COMMAND_NAME,
                "-jb" + std::to_string(*request.chapter) + ": the archive has " +
                    (reader.info().lastChapter == 0 ? std::string("no chapters")
                                                    : "chapters 1 to " + std::to_string(reader.info().lastChapter)));
        chapter_ = *request.chapter;
    }
}

bool MemberChoice::inChapter(const Member &m) const {
    // parseArjCommand admits -jb values up to 255 only, so the cast keeps them intact.
    return !isLabel(m) && m.inChapter(static_cast<uint8_t>(chapter_));
}

// A member must pass the chapter, the names, the exclusions and the dates, in that order; an
// exclusion therefore wins over a name that matches.
bool MemberChoice::chooses(const Member &m) const {
    if (!inChapter(m) || !nameMatches(patterns_, m)) return false;
    // An empty set of names means every member, so without the empty() test a command with no -jx
    // would exclude everything.
    if (!exclusions_.empty() && nameMatches(exclusions_, m)) return false;
    if (earliest_ == 0 && latest_ == 0) return true;
    const platform::TDateTime written = platform::UnixTimeToDateTime(static_cast<time_t>(m.modified));
    // Both bounds are inclusive and 0 leaves that side open. A -job date alone was parsed as
    // 23:59:59, so a member written at 15:00 that day is still chosen.
    return (earliest_ == 0 || written >= earliest_) && (latest_ == 0 || written <= latest_);
}

// An exact path wins over a pattern match wherever it stands: for "a?.txt", a member really called
// "a?.txt" is returned even when "ab.txt" comes first. Otherwise the first match in archive order
// is taken, or null. Exclusions and dates are not consulted.
const Member *MemberChoice::find(const std::string &name) const {
    const Member *byPattern = nullptr;
    const plugin::WildcardSet pattern({name});
    for (const Member &m : reader_.members()) {
        if (!inChapter(m) || m.isDirectory()) continue;
        if (m.path == name) return &m;
        if (!byPattern && pattern.matches(m.path)) byPattern = &m;
    }
    return byPattern;
}

// Returns the first plain file of the chosen chapter that the link names, under either its stored
// name or its converted path. Special members are passed over, so a link to another link gives
// null, and ArjMembers::present then refuses the member.
const Member *MemberChoice::linkedFile(const Member &link) const {
    if (!link.special || link.special->kind != arj::SpecialFile::Kind::HardLink) return nullptr;
    for (const Member &m : reader_.members())
        if (inChapter(m) && m.isFile() && !m.special &&
            (m.storedName == link.special->target || m.path == link.special->target))
            return &m;
    return nullptr;
}

// Called before the engine opens the file, so that a missing archive gets this result code rather
// than the engine's own error. Any stat failure counts as not found.
void requireArchive(const std::string &archive) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0)
        throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + archive);
}

std::unique_ptr<arj::ArchiveReader> openSalvaging(const std::string &archive) {
    arj::OpenOptions options;
    // Damage is then recorded in the reader for noteArchiveProblems to report, and the members
    // still readable stay available.
    options.salvage = true;
    return std::make_unique<arj::ArchiveReader>(archive, options);
}

// The order matters to listing, which ends with the first problem: broken stretches come first,
// then the missing volume, then the end marker. ArjMembers::next calls this once per pass, after
// the last member.
void noteArchiveProblems(const arj::ArchiveReader &reader,
                         const std::function<void(int32_t, const std::string &)> &note) {
    for (const arj::Damage &damage : reader.damage())
        note(resultCodeOf(damage.kind), "damaged archive: " + damage.message);
    if (!reader.missingVolume().empty()) note(MZ_ERROR_NOT_FIND_ARC_FILE, "missing volume: " + reader.missingVolume());
    if (reader.endMarkerMissing())
        note(MZ_WARNING_NO_END_MARKER, "the archive ends without its end marker: it may have been cut short");
}

MemberInfo memberInfoOf(const Member &m) {
    MemberInfo info;
    info.name = m.path + (m.isDirectory() ? "/" : "");
    info.originalSize = m.originalSize;
    info.compressedSize = m.compressedSize;
    info.crc = m.crc;
    // The flag holds one code, so the gravest condition is tested first: a garbled member whose
    // name also failed to convert shows MZ_ERROR_PASSWORD_FILE. Directories and special members
    // skip the method test, having no file data to decode.
    if (m.damage)
        info.flag = resultCodeOf(m.damage->kind());
    else if (m.isGarbled())
        info.flag = MZ_ERROR_PASSWORD_FILE;
    else if (!m.special && m.isFile() && !arj::canDecode(m.method))
        info.flag = MZ_ERROR_METHOD;
    else if (!m.nameConverted)
        info.flag = MZ_WARNING_NAME_CONVERSION;
    info.osType = osTypeOf(m.hostOs);
    info.modified = static_cast<std::time_t>(m.modified);
    info.dosAttributes = m.dosAttributes();
    info.method = methodText(m);
    return info;
}

// Checks the data of every member the names match, in every chapter; a failing member is
// reported and the others are still checked.
int32_t testMembers(const ArjRequest &request, plugin::OutputBuffer &messages) {
    requireArchive(request.archive);
    // No MemberChoice is set, so members of every chapter are presented and hard links stay links.
    ArjMembers members(request.archive);
    const plugin::WildcardSet patterns(request.names);
    return plugin::testMembers(
        members,
        [&patterns](const plugin::ArchiveMember &m) {
            // memberInfoOf ends directory names with "/", so "docs/" is tried as "docs" and then
            // as it stands. The size test keeps a lone "/" from becoming empty.
            std::string bare = m.info.name;
            if (bare.size() > 1 && bare.back() == '/') bare.pop_back();
            return patterns.matches(bare) || patterns.matches(m.info.name);
        },
        messages);
}

// Every member that can be read; the listing ends with the first problem found (a damaged
// member, a broken stretch, a missing volume or end marker), -1 when there is none.
plugin::MemberListing readMemberList(const std::string &path) {
    ArjMembers members(path);
    return plugin::listMembers(members);
}

// Being noexcept, this must turn every exception into false; one that escaped would end the
// process.
bool passesCheck(const std::string &path, int32_t mode) noexcept {
    try {
        const int depth = mode & 7;
        // A rapid check stops here without building a reader, unless the MZ_CHECKARCHIVE_ALL bit
        // is set.
        if (depth == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) return arj::looksLikeArchive(path);
        // Opened without the salvage option, unlike for listing and extraction, so an error thrown
        // while opening fails the check.
        arj::ArchiveReader reader(path);
        if (!reader.missingVolume().empty()) return false;
        // Lesser depths are content with the headers. verify reports bad data by throwing, so the
        // first failing member ends the loop.
        if (depth >= MZ_CHECKARCHIVE_FULLCRC)
            for (const Member &m : reader.members()) reader.verify(m);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace mizuru::unarj32j
