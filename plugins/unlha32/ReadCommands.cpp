// The commands that read an archive: x / e (extract), t (test), ExtractMem, the member list of
// OpenArchive and CheckArchive; and what both sides share.
#include <algorithm>
#include <cstring>
#include <optional>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/GuardedSinks.h"
#include "plugins/common/SafePath.h"
#include "plugins/lzh/Archive.h"
#include "plugins/unlha32/LhaErrors.h"
#include "plugins/unlha32/Operations.h"

namespace mizuru::unlha32 {

using plugin::ArchiverError;
using plugin::MemberInfo;

namespace {

using ExtractedFileSink = plugin::GuardedFileSink<lzh::ByteSink>;
using BufferSink = plugin::GuardedBufferSink<lzh::ByteSink>;

// Decodes LZH members to disk or into a caller's buffer, verifies them, and turns their headers
// into the listing format shared with other archivers. Extracting, testing and listing open the
// archive in salvage mode, so one damaged member or stretch becomes a message and a result code
// while the rest is still handled; passesCheck opens it in the default mode and turns any failure
// into false. Members flow from the reader through name matching and path checks to a Destination,
// and their bytes through a sink that shares one ExpansionGuard per command. Directory attributes
// and symlinks must wait until the file contents are written.
std::optional<mode_t> permissionsOf(const lzh::Member &m) {
    if (!m.unixMode) return std::nullopt;
    return static_cast<mode_t>(*m.unixMode & 0777);
}

// Decodes one file member into the destination, reporting progress.
void extractFile(lzh::ArchiveReader &reader, const lzh::Member &m, plugin::Destination &destination,
                 const std::string &relative, const plugin::ProgressSender &progress, plugin::ExpansionGuard &guard) {
    const std::string shown = destination.path() + "/" + relative;
    const MemberInfo info = memberInfoOf(m);
    // The size the header claims is admitted before the file is created, so a refusal here leaves
    // nothing on disk; the sink gets the same guard for the bytes really decoded.
    guard.admit(m.path, m.originalSize);
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, m.path, shown, m.originalSize, 0, &info);
    plugin::ExtractedFile file = destination.createFile(relative);
    ExtractedFileSink sink(file, guard, m.path);
    // The answer of report is inverted for the engine's callback. The lambda holds references to
    // locals, so it must not outlive this call.
    lzh::Progress onProgress = [&](uint64_t done) {
        return !progress.report(MZ_ARCEXTRACT_INPROCESS, m.path, shown, m.originalSize, done, &info);
    };
    reader.extract(m, sink, progress.hasOwner() ? onProgress : lzh::Progress{});
    // Reached only when extract returned normally: a decoding error or a stop leaves the function
    // with the file uncommitted.
    file.commit(permissionsOf(m), static_cast<std::time_t>(m.mtime));
}

// Says what the reader found wrong with the archive as a whole: its broken stretches, then a
// missing end marker.
template <class Note>
void noteArchiveProblems(const lzh::ArchiveReader &reader, Note &note) {
    for (const lzh::Damage &damage : reader.damage())
        note(resultCodeOf(damage.kind), "damaged archive: " + damage.message);
    if (reader.endMarkerMissing())
        note(MZ_WARNING_NO_END_MARKER, "the archive ends without its end marker: it may have been cut short");
}

// Case matters: 'M' is MS-DOS but 'm' Mac OS, 'A' Amiga but 'a' Atari. For a level 0 header osId
// is not looked at. A zero id is reported as unknown, an unlisted one as other.
uint32_t osTypeOf(const lzh::Member &m) {
    if (m.level == 0) return MZ_OSTYPE_MSDOS;
    switch (m.osId) {
        case 'M': return MZ_OSTYPE_MSDOS;
        case '2': return MZ_OSTYPE_OS2;
        case 'U': return MZ_OSTYPE_UNIX;
        case 'm': return MZ_OSTYPE_MACOS;
        case 'A': return MZ_OSTYPE_AMIGA;
        case 'a': return MZ_OSTYPE_ATARI;
        case 'w':
        case 'W': return MZ_OSTYPE_WINDOWS;
        case 0: return static_cast<uint32_t>(MZ_OSTYPE_UNKNOWN);
        default: return MZ_OSTYPE_OTHER;
    }
}

}  // namespace

// Follows symlinks, so a dangling link counts as missing, as does a path that stat may not reach.
// A directory counts as existing; callers that need a regular file must test st_mode themselves.
bool fileExists(const std::string &path, struct stat *st) {
    struct stat local {};
    return ::stat(path.c_str(), st ? st : &local) == 0;
}

void requireArchive(const std::string &archive) {
    if (!fileExists(archive)) throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + archive);
}

plugin::WildcardSet memberPatternsOf(const LhaRequest &request) { return plugin::WildcardSet(request.names); }

bool namedBy(const plugin::WildcardSet &patterns, const lzh::Member &m) {
    // m.path has no trailing '/', so without the second test a pattern such as "docs/" would miss
    // the directory member "docs".
    return patterns.matches(m.path) || (m.isDirectory() && patterns.matches(m.path + "/"));
}

// Extracts the members the names match (every member without names); e without paths. An
// existing file is replaced by a newer member only, or by any with -c1.
int32_t extractMembers(const LhaRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages) {
    requireArchive(request.archive);
    lzh::ArchiveReader reader(request.archive, lzh::ReadMode::Salvage);
    // One guard for the whole command, so the limit is weighed against the archive's size over all
    // members together, not afresh for each.
    plugin::ExpansionGuard guard(reader.file().size(), request.expansionLimit);
    const bool withPaths = request.withPaths && request.letter != 'e';
    plugin::Destination destination(request.baseDirectory.empty() ? "." : request.baseDirectory);
    const plugin::WildcardSet patterns = memberPatternsOf(request);
    const plugin::Overwrite overwrite = request.ignoreTimes ? plugin::Overwrite::Always : plugin::Overwrite::WhenNewer;
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, destination.path(), 0, 0);

    int32_t result = MZ_OK;
    // The worst problem decides the result: errors over warnings.
    auto note = [&result, &messages](int32_t code, const std::string &message) {
        messages.add(message);
        if (code > result) result = code;
    };
    std::size_t extracted = 0, matched = 0;
    std::vector<std::pair<std::string, const lzh::Member *>> directories;
    for (const lzh::Member &m : reader.members()) {
        if (!namedBy(patterns, m)) continue;
        // Without paths there is no tree to rebuild. This comes before the count, so names that
        // match only "-lhd-" members end as nothing done.
        if (!withPaths && m.method == "-lhd-") continue;
        ++matched;
        if (m.damage) {
            note(resultCodeOf(m.damage->kind()), std::string("not extracted: ") + m.damage->what());
            continue;
        }
        // Without paths "a/b/c.txt" becomes "c.txt", so members from different directories can
        // meet under one name; claimFile is therefore given the member's full path too.
        const std::string name = withPaths ? m.path : plugin::lastComponent(m.path);
        // The engine made the separators '/': a '\\' left belongs to a character kept as bytes.
        std::optional<std::string> relative = plugin::safeRelativePath(name, plugin::Separators::Slash);
        if (!relative) {
            note(MZ_ERROR_UNSAFE_PATH, "skipped, it would be written outside the destination: " + m.path);
            continue;
        }
        if (auto rootRemoved = plugin::rootRemovedNote(name, plugin::Separators::Slash)) messages.add(*rootRemoved);
        // Directories skip the claim: one that already exists is no conflict and is simply filled.
        // Files and symlinks must pass it before anything is written.
        if (!m.isDirectory()) {
            if (auto problem = destination.claimFile(*relative, m.path, overwrite, static_cast<std::time_t>(m.mtime))) {
                note(problem->code(), problem->what());
                continue;
            }
        }
        if (!m.nameConverted) note(MZ_WARNING_NAME_CONVERSION, "name kept as stored: " + m.path);
        ++extracted;
        if (m.isDirectory()) {
            destination.makeDirectory(*relative);
            // The pointer refers into the reader's member list, so the reader must stay alive
            // until the directory attributes are set below.
            directories.emplace_back(*relative, &m);
        } else if (m.isSymlink()) {
            // Only queued here: createSymlinks makes the links after the last file is written, so
            // no member can be written through a link that this same archive brought.
            destination.addSymlink(*relative, m.linkTarget);
        } else {
            try {
                extractFile(reader, m, destination, *relative, progress, guard);
            } catch (const lzh::Error &e) {
                // One member's damage; the others are still extracted.
                if (!spoilsOneMember(e.kind())) throw;
                // Takes back the count made before decoding began; matched keeps it, so a lone
                // damaged member is not reported as a name that matched nothing.
                --extracted;
                note(resultCodeOf(e.kind()), std::string("not extracted: ") + e.what());
            }
        }
    }
    noteArchiveProblems(reader, note);
    // Directory times last, in reverse archive order (contents follow their directory), so that
    // writing their contents does not change them.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it)
        destination.setDirectoryAttributes(it->first, permissionsOf(*it->second),
                                           static_cast<std::time_t>(it->second->mtime));
    for (const std::string &problem : destination.createSymlinks()) note(MZ_ERROR_UNSAFE_PATH, problem);
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, destination.path(), 0, 0);
    if (matched == 0) {
        // Damage that hid the members named is worse than naming none.
        messages.add("no member matches the names given: nothing extracted");
        return std::max<int32_t>(result, MZ_WARNING_NOTHING_DONE);
    }
    messages.add(std::to_string(extracted) + " member(s) extracted to " + destination.path());
    return result;
}

// Checks every member's CRC: one line a member, the damaged ones and what is wrong with the
// archive as a whole included; the worst problem decides the result.
int32_t testMembers(const LhaRequest &request, plugin::OutputBuffer &messages) {
    lzh::ArchiveReader reader(request.archive, lzh::ReadMode::Salvage);
    int32_t result = MZ_OK;
    auto note = [&result, &messages](int32_t code, const std::string &message) {
        messages.add(message);
        if (code > result) result = code;
    };
    for (const lzh::Member &m : reader.members()) {
        try {
            reader.verify(m);
            messages.add("OK " + m.path);
        } catch (const lzh::Error &e) {
            // A bad member gets its NG line and the loop goes on; an error that is not confined to
            // one member ends the test without a result code of its own.
            if (!spoilsOneMember(e.kind())) throw;
            note(resultCodeOf(e.kind()), "NG " + m.path + ": " + e.what());
        }
    }
    noteArchiveProblems(reader, note);
    return result;
}

int32_t extractMemberToMemory(const LhaRequest &request, const plugin::ProgressSender &progress, uint8_t *buffer,
                              uint32_t size, uint32_t &written) {
    if (request.letter != 0) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command letter");
    if (request.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    requireArchive(request.archive);
    lzh::ArchiveReader reader(request.archive, lzh::ReadMode::Salvage);
    // The literal name is tried first, so a member whose name contains wildcard characters can
    // still be asked for exactly. Only then is the name read as a pattern, and the first match in
    // archive order wins.
    const std::string wanted = plugin::memberNameOf(request.names.front());
    const auto &members = reader.members();
    auto found = std::find_if(members.begin(), members.end(), [&](const lzh::Member &m) { return m.path == wanted; });
    if (found == members.end()) {
        const plugin::WildcardSet pattern({wanted});
        found =
            std::find_if(members.begin(), members.end(), [&](const lzh::Member &m) { return pattern.matches(m.path); });
    }
    // Reports the first damage instead of "not found", since the absence of the member proves
    // nothing when part of the archive could not be read.
    if (found == members.end() && !reader.damage().empty()) {
        // It may have stood where the archive is damaged.
        const lzh::Damage &damage = reader.damage().front();
        throw ArchiverError(resultCodeOf(damage.kind), "no such member among those that can be read: " + wanted +
                                                           "; damaged archive: " + damage.message);
    }
    // Directories and symlinks have no file contents to hand over, so they count as not found. The
    // end test must come first, as the others dereference the iterator.
    if (found == members.end() || found->isDirectory() || found->isSymlink())
        throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no such member: " + wanted);
    const MemberInfo info = memberInfoOf(*found);
    plugin::ExpansionGuard guard(reader.file().size(), request.expansionLimit);
    // No more than the buffer holds can come out: a member of 1,000,000 bytes read into a
    // 4,096-byte buffer is admitted as 4,096.
    guard.admit(found->path, std::min<uint64_t>(found->originalSize, size));
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, found->path, "", found->originalSize, 0, &info);
    BufferSink sink(buffer, size, guard, found->path);
    int32_t result = MZ_OK;
    try {
        reader.extract(*found, sink);
    } catch (const plugin::BufferFull &) {
        result = MZ_ERROR_BUFFER_TOO_SMALL;
    }
    // Set before the last report, which may throw, so the caller's count is right even then.
    written = sink.used();
    progress.reportOrStop(MZ_ARCEXTRACT_END, found->path, "", found->originalSize, sink.used(), &info);
    return result;
}

bool passesCheck(const std::string &path, int32_t mode) noexcept {
    try {
        // The low three bits of mode hold the depth; flags such as MZ_CHECKARCHIVE_ALL are tested
        // separately. Only a rapid check without that flag settles for looksLikeArchive.
        const int depth = mode & 7;
        if (depth == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) return lzh::looksLikeArchive(path);
        lzh::ArchiveReader reader(path);
        // An LZH archive without members is just its one-byte end marker, as is left after
        // deleting everything. A longer file in which no member is found is therefore not
        // accepted.
        if (reader.members().empty() && reader.file().size() > 1) return false;
        for (const lzh::Member &m : reader.members())
            if (m.damage) return false;
        if (depth >= MZ_CHECKARCHIVE_FULLCRC)
            for (const lzh::Member &m : reader.members()) reader.verify(m);
        return true;
    } catch (...) {
        return false;
    }
}

MemberInfo memberInfoOf(const lzh::Member &m) {
    MemberInfo info;
    // "-lhd-" is also the method of symlinks, so the method alone does not make a directory; a
    // link keeps its name without '/'.
    info.name = m.path + (m.method == "-lhd-" && !m.isSymlink() ? "/" : "");
    info.originalSize = m.originalSize;
    info.compressedSize = m.compressedSize;
    info.crc = m.crc;
    // One field holds one code, so damage takes precedence over a name that could not be
    // converted.
    info.flag = m.damage          ? static_cast<uint32_t>(resultCodeOf(m.damage->kind()))
                : m.nameConverted ? 0
                                  : MZ_WARNING_NAME_CONVERSION;
    info.osType = osTypeOf(m);
    info.modified = static_cast<std::time_t>(m.mtime);
    uint32_t attributes = m.dosAttributes & 0x27;
    // The order of these steps matters. A directory without stored attributes first gets
    // kDosArchive, then loses it again and ends with kDosDirectory alone. The Unix mode comes
    // last: 0444 lacks the 0200 bit and adds read-only, 0644 does not.
    if (attributes == 0) attributes = plugin::kDosArchive;
    if (m.isDirectory()) attributes = (attributes & ~plugin::kDosArchive) | plugin::kDosDirectory;
    if (m.unixMode && !(*m.unixMode & 0200)) attributes |= plugin::kDosReadOnly;
    info.dosAttributes = attributes;
    info.method = m.method;
    if (m.isSymlink()) {
        info.kind = MZ_MEMBERKIND_SYMLINK;
        info.linkTarget = m.linkTarget;
    }
    return info;
}

// Every member that can be read; the listing ends with the worst problem found (a damaged
// member, a broken stretch, a missing end marker), -1 when there is none.
plugin::MemberListing readMemberList(const std::string &path) {
    lzh::ArchiveReader reader(path, lzh::ReadMode::Salvage);
    plugin::MemberListing listing;
    int32_t worst = MZ_OK;
    // Only the code counts in a listing. A name kept unconverted shows in that member's flag and
    // does not change how the listing ends.
    auto note = [&worst](int32_t code, const std::string &) { worst = std::max(worst, code); };
    listing.members.reserve(reader.members().size());
    for (const lzh::Member &m : reader.members()) {
        listing.members.push_back(memberInfoOf(m));
        if (m.damage) note(resultCodeOf(m.damage->kind()), "");
    }
    noteArchiveProblems(reader, note);
    if (worst != MZ_OK) listing.end = worst;
    return listing;
}

}  // namespace mizuru::unlha32
