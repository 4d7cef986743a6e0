// The commands that write an archive: u / a (pack), f (freshen), d (delete). Each decides first
// what changes, so that an archive with nothing to change is left untouched, then writes the
// whole archive to a temporary file that replaces the old one only when complete.
#include <algorithm>
#include <map>
#include <memory>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/PackingRules.h"
#include "plugins/common/SafePath.h"
#include "plugins/lzh/Archive.h"
#include "plugins/unlha32/ArchiveOutput.h"
#include "plugins/unlha32/Operations.h"

namespace mizuru::unlha32 {

using plugin::ArchiverError;

namespace {

std::string onDisk(const LhaRequest &request, const std::string &name) {
    return request.baseDirectory + name;  // the base directory ends with '/', or is empty
}

// The member a file is stored as: its relative name without "." or ".." components.
std::string memberNameFor(const std::string &relative) {
    if (auto safe = plugin::safeRelativePath(relative)) return *safe;
    return plugin::lastComponent(relative);
}

// Packs one file from disk as a new member, reporting progress.
void addFromDisk(lzh::ArchiveWriter &writer, const LhaRequest &request, const std::string &name,
                 const plugin::ProgressSender &progress) {
    const std::string path = onDisk(request, name);
    struct stat st {};
    if (!fileExists(path, &st)) throw ArchiverError(MZ_ERROR_NOT_EXIST, "file not found: " + path);
    lzh::ArchiveWriter::FileInfo info;
    info.name = memberNameFor(name);
    info.mtime = st.st_mtime;
    info.mode = static_cast<uint16_t>(lzh::kModeRegular | (st.st_mode & 07777));
    info.sizeHint = static_cast<uint64_t>(st.st_size);
    const uint64_t size = info.sizeHint;
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, path, request.archive, size, 0);
    lzh::InputFile in(path);
    lzh::Progress onProgress = [&](uint64_t done) {
        return !progress.report(MZ_ARCEXTRACT_INPROCESS, path, request.archive, size, done);
    };
    writer.addFile(info, in, request.method, progress.hasOwner() ? onProgress : lzh::Progress{});
}

void copyKept(lzh::ArchiveWriter &writer, lzh::ArchiveReader &reader, const lzh::Member &m, const LhaRequest &request,
              const plugin::ProgressSender &progress) {
    const plugin::MemberInfo info = memberInfoOf(m);
    progress.reportOrStop(MZ_ARCEXTRACT_COPY, m.path, request.archive, m.originalSize, 0, &info);
    writer.copyMember(reader.file(), m);
}

// Writes the new archive: for each member of `old` (may be null), the file that replaces it
// or, for "", the member copied unchanged; then `added`. Returns how many members were kept.
std::size_t writeArchive(const LhaRequest &request, lzh::ArchiveReader *old,
                         const std::vector<std::string> &replacements, const std::vector<std::string> &added,
                         const plugin::ProgressSender &progress) {
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0);
    ArchiveOutput output(request.archive, request.workDirectory);
    lzh::ArchiveWriter writer(output.file());
    std::size_t kept = 0;
    if (old) {
        for (std::size_t i = 0; i < old->members().size(); ++i) {
            if (!replacements[i].empty()) {
                addFromDisk(writer, request, replacements[i], progress);
            } else {
                copyKept(writer, *old, old->members()[i], request, progress);
                ++kept;
            }
        }
    }
    for (const std::string &f : added) addFromDisk(writer, request, f, progress);
    writer.finish();  // with every member gone, the archive is just its end marker
    output.commit();
    return kept;
}

// The files a u / a command names, relative to the base directory. A plain name that is
// neither on disk nor found below is a mistake: said before anything is written.
std::vector<std::string> collectNamedFiles(const LhaRequest &request) {
    plugin::CollectOptions options;
    options.baseDirectory = request.baseDirectory;
    options.recursion = request.recursion;
    options.pathRule = request.pathRule;
    options.includeHidden = request.includeHidden;
    options.earliest = request.earliest;
    options.latest = request.latest;
    options.exclusions = request.exclusions;
    options.skipFiles = {request.archive};
    std::vector<std::string> files = plugin::collectFiles(request.names, options);

    for (const std::string &name : request.names) {
        if (plugin::hasWildcard(name) || fileExists(onDisk(request, name))) continue;
        bool found = std::any_of(files.begin(), files.end(), [&](const std::string &f) {
            return f == name || (f.size() > name.size() && f.ends_with("/" + name));
        });
        if (!found) throw ArchiverError(MZ_ERROR_NOT_EXIST, "file not found: " + onDisk(request, name));
    }
    if (files.empty()) throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no file matches the names given");
    std::vector<plugin::FileAndMember> named;
    for (const std::string &f : files) named.push_back({f, memberNameFor(f)});
    plugin::requireDistinctMemberNames(named);
    return files;
}

// What a u / a command changes in the archive.
struct PackPlan {
    std::vector<std::string> replacements;  // per old member: the file to pack, or "" to keep it
    std::vector<std::string> added;         // files that become new members, at the end
    std::size_t packed = 0;                 // files packed: replacements and new members
};

// A member of the same name is replaced when its file is newer (u), or always (a, or -c1).
PackPlan planPack(const LhaRequest &request, const std::vector<std::string> &files, const lzh::ArchiveReader *old,
                  plugin::OutputBuffer &messages) {
    std::map<std::string, std::string> incoming;  // member name -> name relative to the base
    for (const std::string &f : files) incoming.emplace(memberNameFor(f), f);
    const bool always = request.letter == 'a' || request.ignoreTimes;

    PackPlan plan;
    if (old) {
        for (const lzh::Member &m : old->members()) {
            auto it = incoming.find(m.path);
            std::string file;
            if (it != incoming.end() && !m.isDirectory()) {
                struct stat st {};
                bool newer = fileExists(onDisk(request, it->second), &st) && st.st_mtime > m.mtime;
                if (always || newer) {
                    file = it->second;
                    ++plan.packed;
                } else {
                    messages.add("not replaced (the member is as new): " + m.path);
                }
                incoming.erase(it);  // known to the archive: never added again
            }
            plan.replacements.push_back(std::move(file));
        }
    }
    for (const std::string &f : files)
        if (incoming.erase(memberNameFor(f))) plan.added.push_back(f);  // not yet in the archive
    plan.packed += plan.added.size();
    return plan;
}

// The archive being updated; none when it does not exist yet. A file that is not an LZH
// archive is an error: it is never overwritten.
std::unique_ptr<lzh::ArchiveReader> openExisting(const std::string &archive) {
    if (!fileExists(archive)) return nullptr;
    return std::make_unique<lzh::ArchiveReader>(archive);
}

}  // namespace

int32_t packFiles(const LhaRequest &request, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages) {
    const std::vector<std::string> files = collectNamedFiles(request);
    const std::unique_ptr<lzh::ArchiveReader> old = openExisting(request.archive);
    const PackPlan plan = planPack(request, files, old.get(), messages);
    if (plan.packed == 0) return plugin::archiveUpToDate(messages, request.archive);
    const std::size_t kept = writeArchive(request, old.get(), plan.replacements, plan.added, progress);
    messages.add(std::to_string(plan.packed) + " file(s) packed into " + request.archive +
                 (kept ? ", " + std::to_string(kept) + " member(s) kept" : ""));
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0);
    return MZ_OK;
}

// Replaces the members whose file on disk is newer; adds nothing.
int32_t freshenMembers(const LhaRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages) {
    requireArchive(request.archive);
    lzh::ArchiveReader reader(request.archive);
    const plugin::WildcardSet patterns = memberPatternsOf(request);
    std::vector<std::string> replacements;
    std::size_t count = 0, withFile = 0;
    for (const lzh::Member &m : reader.members()) {
        struct stat st {};
        const bool hasFile = m.method != "-lhd-" && namedBy(patterns, m) && fileExists(onDisk(request, m.path), &st) &&
                             S_ISREG(st.st_mode);
        const bool replace = hasFile && (request.ignoreTimes || st.st_mtime > m.mtime);
        replacements.push_back(replace ? m.path : "");
        count += replace ? 1 : 0;
        withFile += hasFile ? 1 : 0;
    }
    if (withFile == 0) {
        messages.add("no member named has a file to freshen it from");
        return MZ_WARNING_NOTHING_DONE;
    }
    if (count == 0) return plugin::archiveUpToDate(messages, request.archive);
    writeArchive(request, &reader, replacements, {}, progress);
    messages.add(std::to_string(count) + " member(s) freshened in " + request.archive);
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0);
    return MZ_OK;
}

// Removes the members the names match.
int32_t deleteMembers(const LhaRequest &request, const plugin::ProgressSender &progress,
                      plugin::OutputBuffer &messages) {
    if (request.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no member named to delete");
    requireArchive(request.archive);
    lzh::ArchiveReader reader(request.archive);
    const plugin::WildcardSet patterns = memberPatternsOf(request);
    std::size_t removed = 0;
    for (const lzh::Member &m : reader.members()) removed += namedBy(patterns, m) ? 1 : 0;
    if (removed == 0) {
        messages.add("no member matches the names given: nothing deleted");
        return MZ_WARNING_NOTHING_DONE;
    }
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0);
    ArchiveOutput output(request.archive, request.workDirectory);
    lzh::ArchiveWriter writer(output.file());
    for (const lzh::Member &m : reader.members()) {
        if (namedBy(patterns, m))
            messages.add("deleted: " + m.path);
        else
            copyKept(writer, reader, m, request, progress);
    }
    writer.finish();  // with every member gone, the archive is just its end marker
    output.commit();
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0);
    return MZ_OK;
}

}  // namespace mizuru::unlha32
