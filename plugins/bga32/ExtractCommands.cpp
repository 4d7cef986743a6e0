// The commands that read an archive: x (extract), the member list of OpenArchive and
// CheckArchive.
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "mizuru/arcapi.h"
#include "plugins/bga32/Operations.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/SafePath.h"

namespace mizuru::bga32 {

using plugin::ArchiverError;

namespace {

// Keeps the first error of a command (an error outranks a warning).
void noteResult(int32_t &result, int32_t code) {
    if (result == MZ_OK || (result < 0x8000 && code >= 0x8000)) result = code;
}

// A member marked read-only is extracted without write permission; others get the default.
std::optional<mode_t> permissionsOf(const bga::Member &member) {
    if (!(member.attributes & plugin::kDosReadOnly)) return std::nullopt;
    return static_cast<mode_t>(0444 & ~plugin::currentUmask());
}

// A file being extracted whose bytes count against the command's expansion limit (written
// from the decoding threads).
class CountedFileSink : public bga::ExtractedFileSink {
public:
    CountedFileSink(plugin::ExtractedFile file, plugin::ExpansionGuard &guard, const std::string &member)
        : ExtractedFileSink(std::move(file)), guard_(guard), member_(member) {}
    void write(const uint8_t *data, std::size_t size) override {
        guard_.count(member_, size);
        ExtractedFileSink::write(data, size);
    }

private:
    plugin::ExpansionGuard &guard_;
    const std::string &member_;
};

// One member to write: where it goes inside the destination.
struct Target {
    const bga::Member *member;
    std::string relative;
};

// Writes the chosen members into the destination as the engine decodes them; records each
// member's failure and goes on with the next.
class ToDestination : public bga::ExtractHandler {
public:
    ToDestination(plugin::Destination &destination, const std::vector<Target> &targets, plugin::ExpansionGuard &guard,
                  plugin::OutputBuffer &messages)
        : destination_(destination), guard_(guard), messages_(messages) {
        for (const Target &target : targets) relativeOf_.emplace(target.member, target.relative);
    }

    std::unique_ptr<bga::ByteSink> open(const bga::Member &member) override {
        try {
            return std::make_unique<CountedFileSink>(destination_.createFile(relativeOf_.at(&member)), guard_,
                                                     member.name);
        } catch (const ArchiverError &error) {
            if (error.storageFull()) throw;  // every later member would fail the same way
            fail(member, error);
            return nullptr;
        }
    }

    void finish(const bga::Member &member, std::unique_ptr<bga::ByteSink> sink, std::exception_ptr error) override {
        try {
            if (error) std::rethrow_exception(error);
            static_cast<bga::ExtractedFileSink &>(*sink).file().commit(permissionsOf(member), member.modified());
            messages_.add("extracted " + member.name);
            ++extracted;
        } catch (const bga::Error &failure) {
            if (failure.kind() == bga::ErrorKind::Cancelled) throw;
            fail(member, failure);
        } catch (const ArchiverError &failure) {
            if (failure.code() == MZ_ERROR_USER_CANCEL || failure.code() == MZ_ERROR_EXPANSION_LIMIT ||
                failure.storageFull())
                throw;
            fail(member, failure);
        }
    }

    int32_t result = MZ_OK;
    std::size_t extracted = 0;

private:
    void fail(const bga::Member &member, const ArchiverError &error) {
        messages_.add("not extracted: " + member.name + ": " + error.what());
        noteResult(result, error.code());
    }

    plugin::Destination &destination_;
    plugin::ExpansionGuard &guard_;
    plugin::OutputBuffer &messages_;
    std::map<const bga::Member *, std::string> relativeOf_;
};

}  // namespace

// Extracts the members the names match (every member without names), with their paths
// unless -j; an existing file is kept unless -o.
int32_t extractMembers(const BgaRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages) {
    const std::unique_ptr<bga::ArchiveReader> reader = openArchive(request.archive, bga::ReadMode::Salvage);
    plugin::Destination destination(request.baseDirectory.empty() ? "." : request.baseDirectory);
    const plugin::WildcardSet patterns = memberPatternsOf(request);
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, destination.path(), 0, 0);

    int32_t result = MZ_OK;
    std::size_t matched = 0;
    std::vector<Target> targets;
    // The members are admitted in the archive's order before any is decoded: the first whose
    // size would pass the expansion limit ends the list, and the ones before it are extracted.
    plugin::ExpansionGuard guard({request.archive}, request.expansionLimit);
    std::optional<ArchiverError> stopped;
    std::vector<std::pair<std::string, const bga::Member *>> directories;
    std::set<std::string> claimed;  // files this command writes, so that -j keeps the first of a name
    for (const bga::Member &member : reader->members()) {
        if (!memberMatches(patterns, member)) continue;
        ++matched;
        if (member.problem) {
            messages.add(std::string("not extracted: ") + member.problem->what());
            noteResult(result, member.problem->code());
            continue;
        }
        if (!request.withPaths && member.isDirectory) continue;
        const std::string name = request.withPaths ? member.name : plugin::lastComponent(member.name);
        // The engine made the separators '/': a '\\' left belongs to a character kept as bytes.
        const std::optional<std::string> relative = plugin::safeRelativePath(name, plugin::Separators::Slash);
        if (!relative) {
            messages.add("refused, it would be written outside the destination: " + member.name);
            noteResult(result, MZ_ERROR_UNSAFE_PATH);
            continue;
        }
        if (auto rootRemoved = plugin::rootRemovedNote(name, plugin::Separators::Slash)) messages.add(*rootRemoved);
        if (!member.nameConverted) noteResult(result, MZ_WARNING_NAME_CONVERSION);
        try {
            if (member.isDirectory) {
                destination.makeDirectory(*relative);
                directories.emplace_back(*relative, &member);
                continue;
            }
            const bool exists = claimed.count(*relative) != 0 || destination.statEntry(*relative).has_value();
            if (exists && !request.overwrite) {
                messages.add("exists, not replaced (-o replaces): " + *relative);
                noteResult(result, MZ_ERROR_ALREADY_EXIST);
                continue;
            }
        } catch (const ArchiverError &error) {
            messages.add("not extracted: " + member.name + ": " + error.what());
            noteResult(result, error.code());
            continue;
        }
        try {
            guard.admit(member.name, member.originalSize);
        } catch (const ArchiverError &limit) {
            stopped = limit;
            break;
        }
        claimed.insert(*relative);
        targets.push_back({&member, *relative});
    }

    ToDestination handler(destination, targets, guard, messages);
    bga::ExtractOptions options;
    if (progress.hasOwner()) {
        options.progress = [&](const bga::ProgressEvent &event) {
            const bga::Member &member = *targets[event.index].member;
            const plugin::MemberInfo info = memberInfoOf(member);
            const std::string shown = plugin::joinPath(destination.path(), targets[event.index].relative);
            const uint32_t state = event.stage == bga::Stage::Begin ? MZ_ARCEXTRACT_BEGIN : MZ_ARCEXTRACT_INPROCESS;
            return !progress.report(state, member.name, shown, event.size, event.done, &info);
        };
    }
    std::vector<const bga::Member *> chosen;
    for (const Target &target : targets) chosen.push_back(target.member);
    bga::extractMembers(*reader, chosen, handler, options);
    noteResult(result, handler.result);

    // Directory times last, deepest first, so that writing their contents does not change them.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        try {
            destination.setDirectoryAttributes(it->first, std::nullopt, it->second->modified());
        } catch (const ArchiverError &error) {
            messages.add(error.what());
            noteResult(result, error.code());
        }
    }
    // Where members may be missing: no header stood there.
    for (const bga::Error &damage : reader->damage()) {
        messages.add(std::string("damaged archive: ") + damage.what());
        noteResult(result, damage.code());
    }
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, destination.path(), 0, 0);
    if (stopped) {
        messages.add(stopped->what());
        return stopped->code();
    }
    if (matched == 0) {
        messages.add("no member matches the names given: nothing extracted");
        return result >= 0x8000 ? result : MZ_WARNING_NOTHING_DONE;
    }
    messages.add(std::to_string(handler.extracted) + " file(s) extracted to " + destination.path());
    return result;
}

// Every member that can be read; the listing ends with the first damage: a member cut short,
// or a place where no member header stands. (A member of an unknown method is no damage: its
// record says so in uFlag.)
plugin::MemberListing readMemberList(const std::string &path) {
    const std::unique_ptr<bga::ArchiveReader> reader = openArchive(path, bga::ReadMode::Salvage);
    plugin::MemberListing listing;
    int32_t result = MZ_OK;
    listing.members.reserve(reader->members().size());
    for (const bga::Member &member : reader->members()) {
        listing.members.push_back(memberInfoOf(member));
        if (member.problem && member.problem->kind() == bga::ErrorKind::Truncated)
            noteResult(result, member.problem->code());
    }
    for (const bga::Error &damage : reader->damage()) noteResult(result, damage.code());
    if (result != MZ_OK) listing.end = result;
    return listing;
}

// RAPID: the first member is sound as far as its header and the start of its data show (an
// empty .gza/.bza passes); with MZ_CHECKARCHIVE_ALL, or BASIC: every header, and nothing but
// members in the file; FULLCRC: also every member's data against its CRCs and size.
bool passesCheck(const std::string &path, int32_t mode) {
    try {
        const int depth = mode & 7;
        if (depth == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) {
            requireArchive(path);
            return true;
        }
        const std::unique_ptr<bga::ArchiveReader> reader = openArchive(path);
        if (reader->trailingProblem()) return false;
        for (const bga::Member &member : reader->members())
            if (member.problem) return false;
        return depth < MZ_CHECKARCHIVE_FULLCRC || bga::checkArchive(*reader).empty();
    } catch (const ArchiverError &) {
        return false;
    }
}

}  // namespace mizuru::bga32
