// Packing into a new or existing archive, and deleting members: the archive is written anew
// (members not touched are copied with their compressed bytes) into a temporary file beside it,
// renamed over it when complete.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/TemporaryFile.h"
#include "plugins/common/Utf8.h"
#include "plugins/zip/PackPipeline.h"
#include "plugins/zip/ZipDirectory.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip/ZipFormat.h"
#include "plugins/zip/ZipLayout.h"
#include "plugins/zip/ZipWriter.h"

namespace mizuru::zip {

using namespace detail;

void OperationResult::note(int32_t problem, std::string message) {
    // Errors outrank warnings; among equals the first one stays.
    bool worse = (problem >= 0x8000 && code < 0x8000) || (code == 0 && problem != 0);
    if (worse) code = problem;
    problems.push_back(std::move(message));
}

void OperationResult::record(std::string line) {
    done.push_back(std::move(line));
    ++processed;
}

namespace {

constexpr uint64_t kProgressStep = 1024 * 1024;

struct PlannedEntry {
    std::string diskPath;
    std::string name;  // normalised member name; directories end with '/'
    struct stat st {};
    bool isDirectory() const { return name.back() == '/'; }
};

// What goes into the new archive, in order: a member copied from the old archive, or one
// written from `entry` (a new one, or one replacing the old member in its place).
struct NewMember {
    std::optional<uint64_t> oldIndex;
    const PlannedEntry *entry = nullptr;
};

// A member name with '/' separators and no empty, "." or leading '/' parts; the text made
// UTF-8 when it was CP932 on disk. nullopt for a name that would climb out of the archive.
std::optional<std::string> normaliseMemberName(const std::string &memberName, bool directory) {
    auto first = memberName.find_first_not_of('/');
    if (first == std::string::npos) return std::nullopt;
    // To UTF-8 first, so that no CP932 trail byte is taken for a '\'.
    std::string text = memberName.substr(first);
    if (!plugin::isValidUtf8(text)) {
        if (auto converted = plugin::cp932ToUtf8(text)) text = *converted;
    }
    auto name = plugin::safeRelativePath(text);
    if (!name) return std::nullopt;
    if (directory) *name += '/';
    return name;
}

// Whether the file on disk is newer than the member. A member without the Unix time field has
// DOS time, which counts in steps of two seconds.
bool diskIsNewer(const struct stat &st, const MemberInfo &member, const CentralEntry &entry) {
    return st.st_mtime > member.mtime + (hasUnixTime(entry) ? 0 : 1);
}

// Runs `change` on the archive. The archive is written anew from its members, which would
// drop a self-extracting stub; such an archive is changed in a copy without the stub, and the
// result is put back behind the stub and renamed over the archive, so the old file stays whole
// until the new one is complete.
OperationResult keepingStub(const std::string &archive,
                            const std::function<OperationResult(const std::string &)> &change) {
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0) return change(archive);
    auto where = locateCentralDirectory(archive);
    if (!where) return change(archive);  // the reader says what is wrong with it
    uint64_t stub = firstLocalHeader(archive, *where);
    if (stub == 0) return change(archive);

    // A work file beside the archive, removed when done with.
    plugin::TemporaryFile work(plugin::directoryOf(archive), MZ_ERROR_TMP_OPEN);
    work.closeDescriptor();
    {
        plugin::AtomicFile copy(work.path());
        writeShifted(copy, "", 0, archive, *where, stub);
        copy.commit(false);
    }
    OperationResult result = change(work.path());
    if (result.processed == 0) return result;
    auto changed = locateCentralDirectory(work.path());
    if (!changed) {
        // Every member was deleted: the archive goes, as it does without a stub.
        unlink(archive.c_str());
        return result;
    }
    plugin::AtomicFile out(archive);
    writeShifted(out, archive, stub, work.path(), *changed, 0);
    out.commit();
    return result;
}

// The entries to pack, checked before the archive is touched: a missing file ends the
// command with nothing changed; other problems skip the entry.
std::vector<PlannedEntry> planEntries(const std::string &archive, const std::vector<PackEntry> &entries,
                                      const PackOptions &options, OperationResult &result) {
    struct stat archiveStat {};
    const bool archiveExists = stat(archive.c_str(), &archiveStat) == 0;
    std::vector<PlannedEntry> planned;
    for (const auto &entry : entries) {
        PlannedEntry p;
        p.diskPath = entry.diskPath;
        if (stat(entry.diskPath.c_str(), &p.st) != 0) {
            throw ZipError(MZ_ERROR_NOT_EXIST, "file not found: " + entry.diskPath);
        }
        if (archiveExists && p.st.st_dev == archiveStat.st_dev && p.st.st_ino == archiveStat.st_ino) {
            result.problems.push_back("skipped the archive itself: " + entry.diskPath);
            continue;
        }
        bool directory = S_ISDIR(p.st.st_mode);
        if (!directory && !S_ISREG(p.st.st_mode)) {
            result.note(MZ_ERROR_FILE_OPEN, "not a regular file, skipped: " + entry.diskPath);
            continue;
        }
        if (directory && !options.directoryEntries) continue;
        auto name = normaliseMemberName(entry.memberName, directory);
        if (!name) {
            result.note(MZ_ERROR_NOT_FILENAME, "unusable member name, skipped: " + entry.memberName);
            continue;
        }
        p.name = *name;
        planned.push_back(std::move(p));
    }
    return planned;
}

// Parent directories of files get entries of their own (before them), so that extractors
// recreate them with their times and modes.
void addParentDirectories(std::vector<PlannedEntry> &planned, const std::map<std::string, std::size_t> &existing) {
    std::set<std::string> plannedNames;
    for (const auto &p : planned) plannedNames.insert(p.name);
    std::vector<PlannedEntry> parents;
    for (const auto &p : planned) {
        std::string name = p.name, disk = p.diskPath;
        if (!name.empty() && name.back() == '/') name.pop_back();
        for (auto slash = name.rfind('/'); slash != std::string::npos; slash = name.rfind('/')) {
            name.resize(slash);
            disk = plugin::directoryOf(disk);
            std::string dirName = name + '/';
            if (plannedNames.count(dirName) || existing.count(dirName)) continue;
            PlannedEntry parent;
            parent.diskPath = disk;
            parent.name = dirName;
            if (stat(disk.c_str(), &parent.st) != 0 || !S_ISDIR(parent.st.st_mode)) {
                parent.st = p.st;
                parent.st.st_mode = S_IFDIR | 0755;
            }
            plannedNames.insert(dirName);
            parents.push_back(parent);
        }
    }
    planned.insert(planned.begin(), parents.begin(), parents.end());
}

// The new archive's members: the old ones in their order, an entry of the same name taking
// an old member's place (when the mode lets it), the other entries after them.
std::vector<NewMember> mergeWithExisting(const ZipDirectory *old, const std::vector<PlannedEntry> &planned,
                                         const PackOptions &options, OperationResult &result, time_t &newest) {
    std::vector<NewMember> members;
    std::map<std::string, std::size_t> byName;  // the first member of a name
    if (old) {
        for (const auto &m : old->members()) {
            byName.emplace(m.name, members.size());
            members.push_back({m.index, nullptr});
        }
    }
    for (const auto &p : planned) {
        auto found = byName.find(p.name);
        const bool present = found != byName.end();
        if (options.mode == AddMode::Freshen && !present) continue;
        if (options.mode != AddMode::AddOrReplace && present) {
            const NewMember &there = members[found->second];
            const bool newer = there.entry
                                   ? p.st.st_mtime > there.entry->st.st_mtime
                                   : diskIsNewer(p.st, old->members()[*there.oldIndex], old->entry(*there.oldIndex));
            if (!newer) continue;
        }
        newest = std::max(newest, p.st.st_mtime);
        if (present) {
            members[found->second].entry = &p;
        } else {
            byName.emplace(p.name, members.size());
            members.push_back({std::nullopt, &p});
        }
        result.record((present ? "replaced: " : "added: ") + p.name);
    }
    return members;
}

class ArchiveWriting {
public:
    ArchiveWriting(const std::string &archive, const ProgressFn &progress) : archive_(archive), progress_(progress) {}

    void send(ProgressEvent event, ProgressStage stage) const {
        event.stage = stage;
        if (progress_ && !progress_(event))
            throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled; " + archive_ + " left as it was");
    }

    // Writes one file member from the pipeline's pieces.
    void writeFile(ZipWriter &writer, PackPipeline &pipeline, const PlannedEntry &p, int level) const {
        ProgressEvent event;
        event.source = p.diskPath;
        event.destination = p.name;
        event.size = static_cast<uint64_t>(p.st.st_size);
        event.mtime = p.st.st_mtime;
        send(event, ProgressStage::Begin);
        writer.beginFile(p.name, p.st);
        uLong crc = 0;
        uint64_t compressed = 0;
        uint64_t lastReported = 0;
        bool stored = level == 0;
        while (true) {
            const Piece &piece = pipeline.next();
            if (piece.systemError != 0) {
                throw ZipError(plugin::codeForErrno(piece.systemError, MZ_ERROR_FILE_OPEN),
                               plugin::errnoMessage("cannot read", p.diskPath, piece.systemError));
            }
            crc = piece.offset == 0 ? piece.crc : crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.length));
            writer.writeData(piece.data(), piece.size());
            compressed += piece.size();
            event.done += piece.length;
            stored = stored || piece.wholeFileStored();
            if (event.done - lastReported >= kProgressStep || (piece.last && event.done != lastReported)) {
                lastReported = event.done;
                send(event, ProgressStage::InProcess);
            }
            if (piece.last) break;
        }
        writer.endFile(stored ? kStored : kDeflate, static_cast<uint32_t>(crc), event.done, compressed);
    }

    // Writes the new archive over `target`: old members copied, entries written in their
    // places. No member left: the archive is removed.
    void write(const std::string &target, const ZipDirectory *old, const std::vector<NewMember> &members,
               int level) const {
        if (members.empty()) {
            unlink(target.c_str());
            return;
        }
        struct stat st {};
        const bool replacing = stat(target.c_str(), &st) == 0;
        plugin::AtomicFile out(target);
        ZipWriter writer(out);
        std::vector<std::string> paths;
        std::vector<uint64_t> sizes;
        for (const NewMember &m : members) {
            if (m.entry && !m.entry->isDirectory()) {
                paths.push_back(m.entry->diskPath);
                sizes.push_back(static_cast<uint64_t>(m.entry->st.st_size));
            }
        }
        std::unique_ptr<PackPipeline> pipeline;
        if (!paths.empty()) pipeline = std::make_unique<PackPipeline>(level, std::move(paths), sizes);
        for (const NewMember &m : members) {
            if (!m.entry) {
                writer.copyMember(*old, *m.oldIndex);
            } else if (m.entry->isDirectory()) {
                writer.addDirectory(m.entry->name, m.entry->st);
            } else {
                writeFile(writer, *pipeline, *m.entry, level);
            }
        }
        writer.finish(old ? old->comment() : std::string());
        pipeline.reset();
        // A new archive loses nothing if the machine stops before its data reaches the disk;
        // one replacing an archive is flushed first, so the rename never leaves an empty file.
        out.commit(replacing);
    }

private:
    const std::string &archive_;
    const ProgressFn &progress_;
};

}  // namespace

OperationResult pack(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options,
                     const ProgressFn &progress) {
    if (options.level < 0 || options.level > 9) {
        throw ZipError(MZ_ERROR_COMMAND_NAME, "compression level " + std::to_string(options.level) + " is not 0 to 9");
    }
    OperationResult result;
    std::vector<PlannedEntry> planned = planEntries(archive, entries, options, result);
    const ArchiveWriting writing(archive, progress);
    time_t newest = 0;
    keepingStub(archive, [&](const std::string &target) -> OperationResult {
        std::unique_ptr<ZipDirectory> old;
        struct stat st {};
        if (stat(target.c_str(), &st) == 0) old = std::make_unique<ZipDirectory>(target);
        if (options.directoryEntries && options.mode != AddMode::Freshen) {
            std::map<std::string, std::size_t> existing;
            if (old) {
                for (const auto &m : old->members()) existing.emplace(m.name, m.index);
            }
            addParentDirectories(planned, existing);
        }
        auto members = mergeWithExisting(old.get(), planned, options, result, newest);
        if (result.processed == 0) {
            result.note(MZ_WARNING_NOTHING_DONE, "nothing to add to " + archive);
            return result;
        }
        writing.write(target, old.get(), members, options.level);
        return result;
    });
    if (result.processed == 0) return result;
    if (options.stampArchiveWithNewest) {
        struct timeval times[2] = {{newest, 0}, {newest, 0}};
        utimes(archive.c_str(), times);
    }
    ProgressEvent end;
    end.destination = archive;
    writing.send(end, ProgressStage::End);
    return result;
}

OperationResult deleteMembers(const std::string &archive, const MemberFilter &filter, const ProgressFn &progress) {
    const ArchiveWriting writing(archive, progress);
    return keepingStub(archive, [&](const std::string &target) {
        OperationResult result;
        ZipDirectory old(target);
        std::vector<NewMember> kept;
        for (const auto &m : old.members()) {
            if (!filter(m)) {
                kept.push_back({m.index, nullptr});
                continue;
            }
            ProgressEvent e;
            e.source = m.name;
            e.size = m.size;
            writing.send(e, ProgressStage::Begin);
            result.record("deleted: " + m.name);
        }
        if (result.processed == 0) {
            result.note(MZ_WARNING_NOTHING_DONE, "no member matched in " + archive);
            return result;
        }
        writing.write(target, &old, kept, 0);
        return result;
    });
}

}  // namespace mizuru::zip
