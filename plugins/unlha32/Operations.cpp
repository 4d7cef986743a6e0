/*
 * Carries out the LHA commands: packing, freshening, deleting, extracting, testing, listing and
 * checking. runCommand picks the operation by the request's letter, while extractToMemory,
 * listMembers and checkArchive are entered directly. The operations that change an archive first
 * decide what changes, and only then open an ArchiveOutput, pack files or copy old members into
 * it, finish the writer and commit. The old archive has to stay in place until that commit,
 * because kept members are copied out of it. Failures travel as exceptions, and a progress report
 * that returns true cancels the command.
 */
#include "plugins/unlha32/Operations.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/Wildcard.h"
#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Error.h"
#include "plugins/unlha32/ArchiveOutput.h"
#include "plugins/unlha32/LhaErrors.h"

namespace mizuru::unlha32 {

using plugin::ArchiverError;
using plugin::MemberInfo;

namespace {

// Called when a progress report returns true. The exception unwinds the operation, so an
// ArchiveOutput that is still uncommitted is dropped and the old archive stays.
[[noreturn]] void cancelled() {
    throw ArchiverError(MZ_ERROR_USER_CANCEL, "cancelled by the owner window");
}

// stat follows symbolic links, so a dangling link counts as missing, as does a path that cannot be
// reached. The caller's `st` is filled in only when the result is true.
bool exists(const std::string &path, struct stat *st = nullptr) {
    struct stat local {};
    return ::stat(path.c_str(), st ? st : &local) == 0;
}

std::string onDisk(const LhaRequest &request, const std::string &name) {
    return request.baseDirectory + name;  // the base directory ends with '/', or is empty
}

// The member a file is stored as: its relative name without "." or ".." components.
std::string memberNameFor(const std::string &relative) {
    // A name the shared check refuses is cut down to its last component: a refused "../a/b.txt" is
    // stored as "b.txt". Different files can therefore end up with the same member name, which
    // pack() has to sort out.
    if (auto safe = plugin::safeRelativePath(relative)) return *safe;
    return std::filesystem::path(relative).filename().string();
}

// Packs one file from disk as a new member, reporting progress.
void addFromDisk(lzh::ArchiveWriter &writer, const LhaRequest &request, const std::string &name,
                 const plugin::ProgressSender &progress) {
    const std::string path = onDisk(request, name);
    struct stat st {};
    if (!exists(path, &st))
        throw ArchiverError(MZ_ERROR_NOT_EXIST, "file not found: " + path);
    lzh::ArchiveWriter::FileInfo info;
    info.name = memberNameFor(name);
    info.mtime = st.st_mtime;
    // Only the twelve permission bits come from the disk; the type is set to a regular file.
    info.mode = static_cast<uint16_t>(lzh::kModeRegular | (st.st_mode & 07777));
    // The size is taken before the file is read. It also serves as the total in the progress
    // reports, so a file that grows meanwhile can run past it.
    info.sizeHint = static_cast<uint64_t>(st.st_size);
    const uint64_t size = info.sizeHint;
    if (progress.report(MZ_ARCEXTRACT_BEGIN, path, request.archive, size, 0)) cancelled();
    lzh::InputFile in(path);
    // The two sides use opposite signs: report() returns true to cancel, while the engine's
    // callback returns true to go on.
    lzh::Progress onProgress = [&](uint64_t done) {
        return !progress.report(MZ_ARCEXTRACT_INPROCESS, path, request.archive, size, done);
    };
    writer.addFile(info, in, request.method, progress.hasOwner() ? onProgress : lzh::Progress{});
}

// Carries an old member over without packing it again. The bytes come from the reader's open file,
// so this must run before the new archive is committed. The owner window gets one report per
// member, with no progress within it.
void copyKept(lzh::ArchiveWriter &writer, lzh::ArchiveReader &reader, const lzh::Member &m,
              const LhaRequest &request, const plugin::ProgressSender &progress) {
    MemberInfo info = memberInfoOf(m);
    if (progress.report(MZ_ARCEXTRACT_COPY, m.path, request.archive, m.originalSize, 0, &info))
        cancelled();
    writer.copyMember(reader.file(), m);
}

// The archive being updated; none when it does not exist yet. A file that is not an LZH
// archive is an error: it is never overwritten.
std::unique_ptr<lzh::ArchiveReader> openExisting(const std::string &archive) {
    if (!exists(archive)) return nullptr;
    return std::make_unique<lzh::ArchiveReader>(archive);
}

// u / a: adds the listed files; a member of the same name is replaced when the file is newer
// (u), or always (a, or -c1).
int32_t pack(const LhaRequest &request, const plugin::ProgressSender &progress,
             plugin::OutputBuffer &messages) {
    plugin::CollectOptions options;
    options.baseDirectory = request.baseDirectory;
    options.recursion = request.recursion;
    options.pathRule = request.pathRule;
    options.includeHidden = request.includeHidden;
    options.earliest = request.earliest;
    options.latest = request.latest;
    options.exclusions = request.exclusions;
    // Keeps the archive from being packed into itself when a pattern or a directory covers the
    // place where it lies.
    options.skipFiles = {request.archive};
    std::vector<std::string> files = plugin::collectFiles(request.names, options);

    // A plain name that is neither on disk nor found below is a mistake: say so and stop
    // before anything is written.
    for (const std::string &name : request.names) {
        // A pattern that matches nothing is tolerated here; only plain names are checked. "b.txt"
        // counts as found when "sub/b.txt" was collected, but not for "ab.txt", because the slash
        // is part of the comparison.
        if (plugin::hasWildcard(name) || exists(onDisk(request, name))) continue;
        bool found = std::any_of(files.begin(), files.end(), [&](const std::string &f) {
            return f == name || (f.size() > name.size() && f.ends_with("/" + name));
        });
        if (!found) throw ArchiverError(MZ_ERROR_NOT_EXIST, "file not found: " + onDisk(request, name));
    }
    if (files.empty()) throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no file matches the names given");

    std::unique_ptr<lzh::ArchiveReader> old = openExisting(request.archive);

    std::map<std::string, std::string> incoming;  // member name -> name relative to the base
    // emplace keeps the first entry, so when two files reduce to the same member name the one
    // collected first is packed and the other is left out.
    for (const std::string &f : files) incoming.emplace(memberNameFor(f), f);
    const bool always = request.letter == 'a' || request.ignoreTimes;

    // Decide first, so that an archive with nothing to change is left untouched.
    std::vector<std::string> replacement;  // per old member: the file to pack, or "" to keep it
    std::size_t added = 0;
    if (old) {
        for (const lzh::Member &m : old->members()) {
            auto it = incoming.find(m.path);
            std::string file;
            if (it != incoming.end() && !m.isDirectory()) {
                struct stat st {};
                // Strictly newer: equal times keep the member. A file that vanished since it was
                // collected also counts as not newer.
                bool newer = exists(onDisk(request, it->second), &st) && st.st_mtime > m.mtime;
                if (always || newer) {
                    file = it->second;
                    ++added;
                } else {
                    messages.add("not replaced (the member is as new): " + m.path);
                }
                incoming.erase(it);  // known to the archive: never added again
            }
            // One entry is pushed for every old member, kept or not, because the writing loop
            // below uses the same index for both lists.
            replacement.push_back(std::move(file));
        }
    }
    std::vector<std::string> fresh;
    // erase returns 1 only for the first file of a member name that the archive did not already
    // take out of the map. Walking `files` instead of the map keeps the order of collection, where
    // the map would sort by name.
    for (const std::string &f : files)
        if (incoming.erase(memberNameFor(f))) fresh.push_back(f);  // one file per member name
    added += fresh.size();
    if (added == 0) {
        messages.add("nothing to pack: every member is as new as its file");
        return MZ_WARNING_NOTHING_DONE;
    }

    if (progress.report(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0)) cancelled();
    ArchiveOutput output(request.archive, request.workDirectory);
    lzh::ArchiveWriter writer(output.file());
    std::size_t kept = 0;
    if (old) {
        // A replaced member keeps its position in the archive; new files follow after all the old
        // members.
        for (std::size_t i = 0; i < old->members().size(); ++i) {
            if (!replacement[i].empty()) {
                addFromDisk(writer, request, replacement[i], progress);
            } else {
                copyKept(writer, *old, old->members()[i], request, progress);
                ++kept;
            }
        }
    }
    for (const std::string &f : fresh) addFromDisk(writer, request, f, progress);
    // The end marker has to be written before the file is renamed into place, so finish() comes
    // before commit().
    writer.finish();
    output.commit();
    messages.add(std::to_string(added) + " file(s) packed into " + request.archive +
                 (kept ? ", " + std::to_string(kept) + " member(s) kept" : ""));
    if (progress.report(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0)) cancelled();
    return MZ_OK;
}

// An empty name list gives a set that matches every member. extract() and freshen() rely on that,
// and remove() has to guard against it.
plugin::WildcardSet patternsOf(const LhaRequest &request) {
    return plugin::WildcardSet(request.names);
}

// f: replaces members whose file on disk is newer; adds nothing.
int32_t freshen(const LhaRequest &request, const plugin::ProgressSender &progress,
                plugin::OutputBuffer &messages) {
    if (!exists(request.archive))
        throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + request.archive);
    lzh::ArchiveReader reader(request.archive);
    const plugin::WildcardSet patterns = patternsOf(request);
    std::vector<bool> replace(reader.members().size(), false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < reader.members().size(); ++i) {
        const lzh::Member &m = reader.members()[i];
        // "-lhd-" covers directories and symbolic links alike; neither has file data that could be
        // refreshed.
        if (m.method == "-lhd-" || !patterns.matches(m.path)) continue;
        struct stat st {};
        // The type check matters when a directory now bears the member's name: it is not packed in
        // place of the file. With -c1 the times are not compared, but the file must still exist.
        if (exists(onDisk(request, m.path), &st) && S_ISREG(st.st_mode) &&
            (request.ignoreTimes || st.st_mtime > m.mtime)) {
            replace[i] = true;
            ++count;
        }
    }
    // Returning before the output is opened leaves the archive untouched when nothing is newer.
    if (count == 0) {
        messages.add("no member has a newer file: nothing to freshen");
        return MZ_WARNING_NOTHING_DONE;
    }
    if (progress.report(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0)) cancelled();
    ArchiveOutput output(request.archive, request.workDirectory);
    lzh::ArchiveWriter writer(output.file());
    for (std::size_t i = 0; i < reader.members().size(); ++i) {
        const lzh::Member &m = reader.members()[i];
        if (replace[i]) addFromDisk(writer, request, m.path, progress);
        else copyKept(writer, reader, m, request, progress);
    }
    writer.finish();
    output.commit();
    messages.add(std::to_string(count) + " member(s) freshened in " + request.archive);
    if (progress.report(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0)) cancelled();
    return MZ_OK;
}

// d: removes the members the names match.
int32_t remove(const LhaRequest &request, const plugin::ProgressSender &progress,
               plugin::OutputBuffer &messages) {
    // Without this check the empty list would match every member and the command would empty the
    // archive.
    if (request.names.empty())
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no member named to delete");
    if (!exists(request.archive))
        throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + request.archive);
    lzh::ArchiveReader reader(request.archive);
    const plugin::WildcardSet patterns = patternsOf(request);
    std::size_t removed = 0;
    // Counts first, so that no new archive is written when nothing matches. The writing loop below
    // repeats the same test and must stay in step with this one.
    for (const lzh::Member &m : reader.members()) removed += patterns.matches(m.path) ? 1 : 0;
    if (removed == 0) {
        messages.add("no member matches the names given: nothing deleted");
        return MZ_WARNING_NOTHING_DONE;
    }
    if (progress.report(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0)) cancelled();
    ArchiveOutput output(request.archive, request.workDirectory);
    lzh::ArchiveWriter writer(output.file());
    for (const lzh::Member &m : reader.members()) {
        if (patterns.matches(m.path)) messages.add("deleted: " + m.path);
        else copyKept(writer, reader, m, request, progress);
    }
    writer.finish();  // with every member gone, the archive is just its end marker
    output.commit();
    if (progress.report(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0)) cancelled();
    return MZ_OK;
}

// Lets the engine's decoder write into an extracted file. It holds only a reference, so the file
// must outlive the sink, and committing the file is left to the caller.
class ExtractedFileSink : public lzh::ByteSink {
public:
    explicit ExtractedFileSink(plugin::ExtractedFile &file) : file_(file) {}
    void write(const uint8_t *data, std::size_t size) override { file_.write(data, size); }

private:
    plugin::ExtractedFile &file_;
};

// x / e: extracts the members the names match (every member without names).
int32_t extract(const LhaRequest &request, const plugin::ProgressSender &progress,
                plugin::OutputBuffer &messages) {
    if (!exists(request.archive))
        throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + request.archive);
    lzh::ArchiveReader reader(request.archive);
    // 'e' drops the paths whatever -x says; 'x' keeps them unless -x0 is given.
    const bool withPaths = request.withPaths && request.letter != 'e';
    plugin::Destination destination(request.baseDirectory.empty() ? "." : request.baseDirectory);
    const plugin::WildcardSet patterns = patternsOf(request);
    if (progress.report(MZ_ARCEXTRACT_OPEN, request.archive, destination.path(), 0, 0)) cancelled();

    int32_t result = MZ_OK;
    std::size_t extracted = 0;
    std::vector<std::pair<std::string, const lzh::Member *>> directories;
    for (const lzh::Member &m : reader.members()) {
        // Directory paths are also tried with a slash at the end, the form in which memberInfoOf
        // shows them, so that a name taken from a listing can match.
        if (!patterns.matches(m.path) && !(m.isDirectory() && patterns.matches(m.path + "/")))
            continue;
        if (!withPaths && m.method == "-lhd-") continue;
        const std::string name = withPaths ? m.path : std::filesystem::path(m.path).filename().string();
        // The check is made on the name that will be written, after any path was dropped. With
        // 'e', "../a.txt" has already become "a.txt" here. A refused member is skipped and the
        // rest are still extracted.
        std::optional<std::string> relative = plugin::safeRelativePath(name);
        if (!relative) {
            messages.add("skipped, it would be written outside the destination: " + m.path);
            result = MZ_ERROR_UNSAFE_PATH;
            continue;
        }
        // The warning is set only over MZ_OK, so it does not hide an unsafe path found earlier; an
        // unsafe path found later replaces the warning.
        if (!m.nameConverted && result == MZ_OK) result = MZ_WARNING_NAME_CONVERSION;
        ++extracted;
        if (m.isDirectory()) {
            destination.makeDirectory(*relative);
            directories.emplace_back(*relative, &m);
            continue;
        }
        // Links are only handed over here. createSymlinks() runs after the loop, when the files
        // have been written, so no member's data goes through a link from the same archive.
        if (m.isSymlink()) {
            destination.addSymlink(*relative, m.linkTarget);
            continue;
        }
        const std::string shown = destination.path() + "/" + *relative;
        MemberInfo info = memberInfoOf(m);
        if (progress.report(MZ_ARCEXTRACT_BEGIN, m.path, shown, m.originalSize, 0, &info)) cancelled();
        plugin::ExtractedFile file = destination.createFile(*relative);
        ExtractedFileSink sink(file);
        lzh::Progress onProgress = [&](uint64_t done) {
            return !progress.report(MZ_ARCEXTRACT_INPROCESS, m.path, shown, m.originalSize, done, &info);
        };
        reader.extract(m, sink, progress.hasOwner() ? onProgress : lzh::Progress{});
        // The mode stays unset when the archive records none. Otherwise only the rwx bits are
        // used: 04755 becomes 0755, without the set-user-ID bit.
        std::optional<mode_t> mode;
        if (m.unixMode) mode = static_cast<mode_t>(*m.unixMode & 0777);
        // Reached only when the decoder finished without throwing, so a member that failed its
        // check is not committed.
        file.commit(mode, static_cast<std::time_t>(m.mtime));
    }
    // Directory times last, in reverse archive order (contents follow their directory), so that
    // writing their contents does not change them.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        std::optional<mode_t> mode;
        if (it->second->unixMode) mode = static_cast<mode_t>(*it->second->unixMode & 0777);
        destination.setDirectoryAttributes(it->first, mode, static_cast<std::time_t>(it->second->mtime));
    }
    for (const std::string &problem : destination.createSymlinks()) {
        messages.add(problem);
        result = MZ_ERROR_UNSAFE_PATH;
    }
    if (progress.report(MZ_ARCEXTRACT_END, request.archive, destination.path(), 0, 0)) cancelled();
    // When members were skipped as unsafe, that error is returned instead of the milder "nothing
    // done" warning.
    if (extracted == 0 && result == MZ_OK) {
        messages.add("no member matches the names given: nothing extracted");
        return MZ_WARNING_NOTHING_DONE;
    }
    messages.add(std::to_string(extracted) + " member(s) extracted to " + destination.path());
    return result;
}

// t: checks every member's CRC.
int32_t test(const LhaRequest &request, plugin::OutputBuffer &messages) {
    // verify() throws on a bad member, so the test stops at the first one, with the OK lines of
    // the members before it already in the messages. The names in the request are not consulted.
    lzh::ArchiveReader reader(request.archive);
    for (const lzh::Member &m : reader.members()) {
        reader.verify(m);
        messages.add("OK " + m.path);
    }
    return MZ_OK;
}

// Level 0 is decided before the system letter is looked at. The letters are case-sensitive: 'M' is
// MS-DOS but 'm' is Mac OS, 'A' is Amiga but 'a' is Atari. A zero means unknown, and an unlisted
// letter means another system.
uint32_t osTypeOf(const lzh::Member &m) {
    if (m.level == 0) return MZ_OSTYPE_MSDOS;
    switch (m.osId) {
    case 'M': return MZ_OSTYPE_MSDOS;
    case '2': return MZ_OSTYPE_OS2;
    case 'U': return MZ_OSTYPE_UNIX;
    case 'm': return MZ_OSTYPE_MACOS;
    case 'A': return MZ_OSTYPE_AMIGA;
    case 'a': return MZ_OSTYPE_ATARI;
    case 'w': case 'W': return MZ_OSTYPE_WINDOWS;
    case 0: return static_cast<uint32_t>(MZ_OSTYPE_UNKNOWN);
    default: return MZ_OSTYPE_OTHER;
    }
}

// A sink into the caller's buffer that stops the decoder once the buffer is full.
class BufferSink : public lzh::ByteSink {
public:
    // A type of its own, unrelated to lzh::Error, so that the caller can tell a full buffer from a
    // decoding failure.
    struct Full {};
    BufferSink(uint8_t *buffer, uint32_t size) : buffer_(buffer), size_(size) {}
    void write(const uint8_t *data, std::size_t size) override {
        // used_ never passes size_, so the subtraction cannot wrap. With size 10 and 8 bytes used,
        // a write of 5 copies 2 and throws; a write of exactly 2 fills the buffer without
        // throwing.
        std::size_t room = size_ - used_;
        std::size_t n = std::min(room, size);
        // Skipping the empty copy matters because the buffer may be null when its size is 0.
        if (n) std::memcpy(buffer_ + used_, data, n);
        used_ += static_cast<uint32_t>(n);
        if (n < size) throw Full{};
    }
    uint32_t used() const { return used_; }

private:
    uint8_t *buffer_;
    uint32_t size_;
    uint32_t used_ = 0;
};

}  // namespace

MemberInfo memberInfoOf(const lzh::Member &m) {
    MemberInfo info;
    // Symbolic links share the "-lhd-" method with directories but are shown without the slash.
    info.name = m.path + (m.method == "-lhd-" && !m.isSymlink() ? "/" : "");
    info.originalSize = m.originalSize;
    info.compressedSize = m.compressedSize;
    info.crc = m.crc;
    info.flag = m.nameConverted ? 0 : MZ_WARNING_NAME_CONVERSION;
    info.osType = osTypeOf(m);
    info.modified = static_cast<std::time_t>(m.mtime);
    // The mask keeps the DOS read-only, hidden, system and archive bits (0x01, 0x02, 0x04, 0x20).
    // The directory bit is left out because it is set below from the member's own type. A
    // directory without attributes first gets the archive bit and then loses it again, ending with
    // the directory bit alone.
    uint32_t attributes = m.dosAttributes & 0x27;
    if (attributes == 0) attributes = plugin::kDosArchive;
    if (m.isDirectory()) attributes = (attributes & ~plugin::kDosArchive) | plugin::kDosDirectory;
    // A Unix mode without the owner's write bit shows as read-only: 0444 does, 0644 does not.
    if (m.unixMode && !(*m.unixMode & 0200)) attributes |= plugin::kDosReadOnly;
    info.dosAttributes = attributes;
    info.method = m.method;
    return info;
}

// No member is unpacked or verified, so damage in the packed data does not show in a listing.
std::vector<MemberInfo> listMembers(const std::string &path) {
    lzh::ArchiveReader reader(path);
    std::vector<MemberInfo> members;
    members.reserve(reader.members().size());
    for (const lzh::Member &m : reader.members()) members.push_back(memberInfoOf(m));
    return members;
}

int32_t runCommand(const LhaRequest &request, const plugin::ProgressSender &progress,
                   plugin::OutputBuffer &messages) {
    // Checked for every letter, even those that write no archive, so a wrong -w fails before any
    // operation starts.
    ArchiveOutput::checkWorkDirectory(request.workDirectory);
    switch (request.letter) {
    case 'u':
    case 'a': return pack(request, progress, messages);
    case 'f': return freshen(request, progress, messages);
    case 'd': return remove(request, progress, messages);
    case 'x':
    case 'e': return extract(request, progress, messages);
    case 't': return test(request, messages);
    case 's':
        throw ArchiverError(MZ_ERROR_NOT_SUPPORT, "self-extracting archives are not supported yet");
    default:
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command letter given (u, a, f, d, x, e, t, s)");
    }
}

int32_t extractToMemory(const LhaRequest &request, const plugin::ProgressSender &progress,
                        uint8_t *buffer, uint32_t size, uint32_t *written) {
    // Cleared before the checks, so that the caller reads 0 after a failure that throws.
    if (written) *written = 0;
    if (request.letter != 0)
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command letter");
    if (request.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    // A null buffer is accepted with size 0; the first data written to it then ends as "buffer too
    // small".
    if (!buffer && size > 0) throw ArchiverError(MZ_ERROR_UNEXPECTED, "no buffer given");
    if (!exists(request.archive))
        throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + request.archive);
    lzh::ArchiveReader reader(request.archive);
    const std::string &wanted = request.names.front();
    const lzh::Member *found = nullptr;
    // The exact name is tried over all members first, so a member whose name happens to look like
    // a pattern is not lost to an earlier one that the pattern matches.
    for (const lzh::Member &m : reader.members())
        if (m.path == wanted) { found = &m; break; }
    if (!found) {
        plugin::WildcardSet pattern({wanted});
        for (const lzh::Member &m : reader.members())
            if (pattern.matches(m.path)) { found = &m; break; }
    }
    // Directories and links are refused because they have no file data to hand over.
    if (!found || found->method == "-lhd-")
        throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no such member: " + wanted);
    MemberInfo info = memberInfoOf(*found);
    if (progress.report(MZ_ARCEXTRACT_BEGIN, found->path, "", found->originalSize, 0, &info)) cancelled();
    BufferSink sink(buffer, size);
    int32_t result = MZ_OK;
    // Only the full buffer is caught here; engine errors go on to the caller. A member larger than
    // the buffer leaves its first `size` bytes there, `written` equals `size`, and the code says
    // the buffer was too small.
    try {
        reader.extract(*found, sink);
    } catch (const BufferSink::Full &) {
        result = MZ_ERROR_BUFFER_TOO_SMALL;
    }
    // Set before the last report, so the count is right even when that report cancels.
    if (written) *written = sink.used();
    if (progress.report(MZ_ARCEXTRACT_END, found->path, "", found->originalSize, sink.used(), &info))
        cancelled();
    return result;
}

// Any failure, from a missing file to a bad CRC, becomes false, since nothing may escape a
// noexcept function.
bool checkArchive(const std::string &path, int32_t mode) noexcept {
    try {
        // The low three bits of the mode are the depth; the flags, such as MZ_CHECKARCHIVE_ALL,
        // are tested on the whole value.
        const int depth = mode & 7;
        // The quick answer does not open a reader or look at the members; with the ALL flag even a
        // rapid check reads the archive.
        if (depth == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL))
            return lzh::looksLikeArchive(path);
        lzh::ArchiveReader reader(path);
        // An archive without members is just its one-byte end marker. A longer file in which the
        // reader found no member is therefore not accepted.
        if (reader.members().empty() && reader.file().size() > 1) return false;
        // Lower depths are content with the archive having been read; from FULLCRC on each member
        // is decoded, and the first bad one throws and gives false.
        if (depth >= MZ_CHECKARCHIVE_FULLCRC)
            for (const lzh::Member &m : reader.members()) reader.verify(m);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace mizuru::unlha32
