// The commands that write an archive: a (pack) and d (delete). Each decides first what
// changes, so that an archive with nothing to change is left untouched, then writes the whole
// archive to a temporary file that replaces the old one only when complete. Kept members are
// copied byte for byte.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "mizuru/arcapi.h"
#include "plugins/bga/ArchiveWriter.h"
#include "plugins/bga32/Operations.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/FileSystem.h"

namespace mizuru::bga32 {

using plugin::ArchiverError;

namespace {

// The member a file is stored as: its path relative to the base directory without empty, "."
// or ".." components; a path that is absolute or climbs out of the base directory keeps its
// last component. Only '/' separates here: a backslash in a Linux name is left to the engine,
// which keeps Shift_JIS trail bytes and refuses names that would read back unsafely.
std::string memberNameFor(const std::string &relative) {
    std::vector<std::string_view> kept;
    bool outside = relative.starts_with('/');
    const std::string_view path(relative);
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            if (kept.empty())
                outside = true;
            else
                kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        start = slash + 1;
    }
    if (outside || kept.empty()) return plugin::lastComponent(relative);
    std::string name;
    for (std::string_view part : kept) name = plugin::joinPath(name, part);
    return name;
}

// The archive a command changes, or none when `a` creates it. A self-extracting program is
// refused, and so is an archive whose reading stopped early (bytes after its last member that are no member, a member
// cut short) is refused: rewriting it would drop those bytes.
std::unique_ptr<bga::ArchiveReader> openForChange(const std::string &archive, bool mayCreate) {
    struct stat st {};
    if (mayCreate && (::stat(archive.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0))) return nullptr;
    std::unique_ptr<bga::ArchiveReader> reader = openArchive(archive);
    // Rewriting the members alone would drop the program in front of them.
    if (reader->start() > 0)
        throw ArchiverError(MZ_ERROR_NOT_SUPPORT, archive +
                                                      " is a self-extracting program: change the archive "
                                                      "it was made from and make the program again");
    std::optional<bga::Error> damage = reader->trailingProblem();
    for (const bga::Member &member : reader->members())
        if (member.endOffset() > reader->fileSize())
            damage = bga::Error(bga::ErrorKind::Truncated, member.name, "the archive ends inside the member's data");
    if (damage)
        throw ArchiverError(damage->code(), std::string(damage->what()) + "; the damaged archive is left as it is");
    return reader;
}

// Relays the writer's progress: new files by their path on disk, kept members by name.
bga::Progress writerProgress(const plugin::ProgressSender &progress, const std::string &archive,
                             const std::vector<std::string> &sourceOfEntry) {
    if (!progress.hasOwner()) return {};
    return [&progress, &archive, &sourceOfEntry](const bga::ProgressEvent &event) {
        switch (event.stage) {
            case bga::Stage::Copy: return !progress.report(MZ_ARCEXTRACT_COPY, event.name, archive, event.size, 0);
            case bga::Stage::Begin:
                return !progress.report(MZ_ARCEXTRACT_BEGIN, sourceOfEntry[event.index], archive, event.size, 0);
            case bga::Stage::InProcess:
                return !progress.report(MZ_ARCEXTRACT_INPROCESS, sourceOfEntry[event.index], archive, event.size,
                                        event.done);
        }
        return true;
    };
}

// A file to pack: its name relative to the base directory and the member it becomes.
struct IncomingFile {
    std::string relative;
    bga::NewMember member;
};

IncomingFile incomingFile(const BgaRequest &request, const std::string &relative) {
    const std::string path = plugin::joinPath(request.baseDirectory, relative);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw ArchiverError(MZ_ERROR_NOT_EXIST, plugin::errnoMessage("cannot pack", path, errno));
    IncomingFile file{relative, {memberNameFor(relative), st.st_mtime, plugin::kDosArchive}};
    if (!(st.st_mode & S_IWUSR)) file.member.attributes |= plugin::kDosReadOnly;
    if (plugin::lastComponent(relative).starts_with('.')) file.member.attributes |= plugin::kDosHidden;
    return file;
}

// The files an `a` command names, relative to the base directory. A plain name that is on disk
// must be packed or be the archive itself; one that is not there is a mistake, said before
// anything is written.
std::vector<std::string> collectNamedFiles(const BgaRequest &request, plugin::OutputBuffer &messages,
                                           bool &namedTheArchive) {
    struct stat archiveInfo {};
    const bool archiveExists = ::stat(request.archive.c_str(), &archiveInfo) == 0;
    for (const std::string &name : request.names) {
        if (plugin::hasWildcard(name)) continue;
        const std::string path = plugin::joinPath(request.baseDirectory, name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw ArchiverError(MZ_ERROR_NOT_EXIST, plugin::errnoMessage("cannot pack", path, errno));
        if (archiveExists && st.st_dev == archiveInfo.st_dev && st.st_ino == archiveInfo.st_ino) {
            messages.add("skipped, it is the archive itself: " + name);
            namedTheArchive = true;
        }
    }
    plugin::CollectOptions options;
    options.baseDirectory = request.baseDirectory;
    options.recursion = request.recursive ? 2 : -1;  // -r: descend, and a directory means its files
    options.includeHidden = request.includeHidden;
    options.skipFiles = {request.archive};
    return plugin::collectFiles(request.names, options);
}

}  // namespace

// Adds the named files; a file replaces the member of its name in place, the others are kept.
int32_t packFiles(const BgaRequest &request, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages) {
    if (request.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no file named to pack");
    bool namedTheArchive = false;
    const std::vector<std::string> found = collectNamedFiles(request, messages, namedTheArchive);
    if (found.empty()) {
        if (!namedTheArchive)
            throw ArchiverError(MZ_ERROR_NOT_FIND_FILE,
                                "no file to pack matches the names given (names beginning "
                                "with '.' are packed with -a, directories with -r)");
        messages.add("nothing to pack");
        return MZ_WARNING_NOTHING_DONE;
    }
    const std::unique_ptr<bga::ArchiveReader> old = openForChange(request.archive, true);

    // One file per member name: the first in listing order. A member of the old archive is the
    // file's when its name reads the same, or when its stored bytes are the file's (the archive's
    // names are decoded together, so bytes that read as Shift_JIS alone may stay bytes there).
    std::map<std::string, IncomingFile> incoming;
    std::map<std::string, std::string> keyOfStoredName;
    std::vector<std::string> order;
    for (const std::string &relative : found) {
        IncomingFile file = incomingFile(request, relative);
        const std::string key = bga::header::readBackName(file.member.name);
        if (incoming.count(key)) {
            messages.add("skipped, " + incoming.at(key).relative + " is packed as " + key + ": " + relative);
            continue;
        }
        const bga::header::EncodedName stored = bga::header::encodeName(file.member.name);
        keyOfStoredName.emplace(stored.directoryBytes + stored.fileBytes, key);
        order.push_back(key);
        incoming.emplace(key, std::move(file));
    }
    auto keyOf = [&keyOfStoredName](const bga::Member &member) {
        const auto byBytes = keyOfStoredName.find(member.nameBytes());
        return byBytes == keyOfStoredName.end() ? member.name : byBytes->second;
    };

    std::vector<std::string> sourceOfEntry;  // per writer entry: the file on disk, "" for a copy
    bga::WriterOptions options;
    options.method = methodForNewMembers(request.archive, old.get());
    options.level = request.level;
    options.progress = writerProgress(progress, request.archive, sourceOfEntry);
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0);
    plugin::AtomicFile output(request.archive);
    bga::ArchiveWriter writer(output.fd(), request.archive, options);
    auto add = [&](const IncomingFile &file) {
        sourceOfEntry.push_back(plugin::joinPath(request.baseDirectory, file.relative));
        writer.addFile(file.member, sourceOfEntry.back());
    };

    std::size_t kept = 0, replaced = 0;
    std::set<std::string> written;  // names a file was packed under
    if (old) {
        for (const bga::Member &member : old->members()) {
            const std::string key = keyOf(member);
            const auto file = incoming.find(key);
            if (file != incoming.end() && !member.isDirectory) {
                add(file->second);
                written.insert(file->first);
                incoming.erase(file);
                messages.add("replaced " + member.name);
                ++replaced;
            } else if (written.count(key) && !member.isDirectory) {
                messages.add("dropped an older member of the same name: " + member.name);
            } else {
                sourceOfEntry.emplace_back();
                writer.copy(*old, member);
                ++kept;
            }
        }
    }
    std::size_t added = 0;
    for (const std::string &key : order) {
        const auto file = incoming.find(key);
        if (file == incoming.end()) continue;
        add(file->second);
        messages.add("added " + key);
        ++added;
    }
    writer.finish();
    output.commit();
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0);
    messages.add(std::to_string(added + replaced) + " file(s) packed into " + request.archive +
                 (kept ? ", " + std::to_string(kept) + " member(s) kept" : ""));
    return MZ_OK;
}

// Removes the members the names match; the others are copied unchanged.
int32_t deleteMembers(const BgaRequest &request, const plugin::ProgressSender &progress,
                      plugin::OutputBuffer &messages) {
    if (request.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no member named to delete");
    const std::unique_ptr<bga::ArchiveReader> reader = openForChange(request.archive, false);
    const plugin::WildcardSet patterns = memberPatternsOf(request);
    std::size_t removed = 0;
    for (const bga::Member &member : reader->members()) removed += memberMatches(patterns, member) ? 1 : 0;
    if (removed == 0) {
        messages.add("no member matches the names given: nothing deleted");
        return MZ_WARNING_NOTHING_DONE;
    }

    const std::vector<std::string> noSources;
    bga::WriterOptions options;
    options.method = methodForNewMembers(request.archive, reader.get());
    options.progress = writerProgress(progress, request.archive, noSources);
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0);
    plugin::AtomicFile output(request.archive);
    bga::ArchiveWriter writer(output.fd(), request.archive, options);
    for (const bga::Member &member : reader->members()) {
        if (memberMatches(patterns, member))
            messages.add("deleted " + member.name);
        else
            writer.copy(*reader, member);
    }
    writer.finish();  // with every member gone, the archive is an empty file
    output.commit();
    progress.reportOrStop(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0);
    messages.add(std::to_string(removed) + " member(s) deleted from " + request.archive);
    return MZ_OK;
}

}  // namespace mizuru::bga32
