/*
 * Walks the members of an archive through an ArchiveReader and turns each into a listing record,
 * an entry on disk or bytes in a caller's buffer. extractMembers() hands over to Extraction, whose
 * run() loops over extractCurrent() and then calls finish() for directory attributes and the
 * symbolic links held back until then. kindOf(), memberInfoOf() and declaredSize() look at the
 * member the reader stands on, so they must follow a successful next(). Errors travel as
 * exceptions: one that concerns a single member becomes a message and a noted code, while a
 * ReadError ends the loop.
 */
#include "plugins/libarchive/Extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "plugins/common/FileSystem.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::libarchive {

using plugin::ArchiverError;
using plugin::MemberInfo;

namespace {

constexpr uint64_t kProgressStep = 1 << 20;  // an INPROCESS report per MiB

// Result codes share one number range: from 0x8000 up they are errors, below that MZ_OK or
// warnings. note() depends on this split.
bool isError(int32_t code) { return code >= 0x8000; }

// The first error wins; an error replaces a warning.
void note(int32_t &result, int32_t code) {
    // A run that notes a warning, then error A, then error B ends with A: the warning gives way to
    // A, and B is dropped here because the result is already an error.
    if (code == MZ_OK || isError(result)) return;
    if (result == MZ_OK || isError(code)) result = code;
}

// "dir//" becomes "dir", but a lone "/" stays, so the root directory does not turn into an empty
// name.
std::string withoutTrailingSlash(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// "dir/x" for "./dir/x": tar's listing of "." names every member so.
std::string_view withoutDotPrefix(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    // The view points into the caller's characters, so the string it was made from has to outlive
    // it.
    return name;
}

// A directory member that stands for the destination itself (".", "./").
bool namesTheTopDirectory(std::string_view name) {
    // "./" is reduced to an empty view and "." stays as it is, hence the two tests.
    name = withoutDotPrefix(name);
    return name.empty() || name == ".";
}

// The short method name a listing shows for the archive's compression.
std::string methodOf(const ArchiveReader &reader) {
    const std::string compression = reader.compressionName();
    // The mask drops libarchive's variant bits and leaves the format family.
    const int format = archive_format(reader.handle()) & ARCHIVE_FORMAT_BASE_MASK;
    if (compression.empty()) return format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5 ? "rar" : "tar";
    if (compression.rfind("compress", 0) == 0) return "Z";
    return compression.substr(0, 7);
}

// The size the current member's header declares, if it gives one.
std::optional<uint64_t> declaredSize(const ArchiveReader &reader) {
    // No value means the size is unknown and switches the bounds check off, whereas a declared 0
    // makes the first byte of data an error.
    if (reader.isLoneCompressedFile() || !archive_entry_size_is_set(reader.entry())) return std::nullopt;
    return static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(reader.entry()), 0));
}

// Refuses data that reaches past the member's declared size (a sparse map or a decoder that
// goes on): the member is damaged, and the file would grow as far as the data says.
void requireWithinDeclaredSize(const std::optional<uint64_t> &declared, uint64_t end, const std::string &name) {
    // With 100 bytes declared, a block at offset 96 of length 4 ends at 100 and passes; one of
    // length 8 ends at 104 and is refused.
    if (declared && end > *declared)
        throw ArchiverError(MZ_ERROR_FILE_CRC, "not extracted: " + name + ": its data runs past the " +
                                                   std::to_string(*declared) + " bytes its header gives");
}

// Writes one member's data into an extracted file, at the offsets libarchive gives (holes of a
// sparse member stay holes), counts it against the expansion limit and reports progress.
void writeData(ArchiveReader &reader, plugin::ExtractedFile &file, const MemberInfo &info, const std::string &shown,
               const plugin::ProgressSender &progress, plugin::ExpansionGuard &guard) {
    const uint64_t size = info.originalSize;
    // Kept apart from size, which is 0 both for an empty member and for one whose size is unknown.
    const std::optional<uint64_t> declared = declaredSize(reader);
    uint64_t position = 0;
    uint64_t reported = 0;
    reader.readData([&](const void *data, std::size_t length, uint64_t offset) {
        // Both checks come before the write, so a block that breaks a limit never reaches the
        // file.
        requireWithinDeclaredSize(declared, offset + length, info.name);
        guard.count(info.name, length);
        // A gap between blocks is skipped by seeking. If data ended at 4096 and the next block
        // starts at 65536, the bytes between are never written and read back as zeros.
        if (offset != position) {
            if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
                throw plugin::fileError(MZ_ERROR_CANNOT_WRITE, "cannot seek in", shown, errno);
            position = offset;
        }
        file.write(data, length);
        position += length;
        // Measured in file position, so a skipped hole counts as progress too.
        if (progress.hasOwner() && position - reported >= kProgressStep) {
            reported = position;
            progress.reportOrStop(MZ_ARCEXTRACT_INPROCESS, info.name, shown, size, position, &info);
        }
    });
    // A sparse member may end in a hole.
    if (archive_entry_size_is_set(reader.entry()) && position < size &&
        ::ftruncate(file.fd(), static_cast<off_t>(size)) != 0)
        throw plugin::fileError(MZ_ERROR_CANNOT_WRITE, "cannot extend", shown, errno);
}

// A hard link inside the destination to a file this extraction wrote. Where the file system
// has no hard links, the file is copied instead.
void linkInside(plugin::Destination &destination, const std::string &linkPath, const std::string &targetPath) {
    // The target is looked up on disk again although the caller has checked its name, since a
    // later member may have replaced the file it wrote there.
    const std::optional<struct stat> target = destination.statEntry(targetPath);
    if (!target || !S_ISREG(target->st_mode))
        throw ArchiverError(MZ_ERROR_NOT_EXIST,
                            "hard link " + linkPath + ": its target " + targetPath + " is not a file here");
    const std::string parent = plugin::directoryOf(linkPath);
    if (parent != ".") destination.makeDirectory(parent);
    const std::string from = destination.path() + "/" + targetPath;
    const std::string to = destination.path() + "/" + linkPath;
    if (const std::optional<struct stat> existing = destination.statEntry(linkPath)) {
        // Both names already lead to the same file. Going on would unlink linkPath, and if the two
        // paths are equal that would delete the target itself.
        if (existing->st_dev == target->st_dev && existing->st_ino == target->st_ino) return;
        if (S_ISDIR(existing->st_mode))
            throw ArchiverError(MZ_ERROR_ALREADY_EXIST, "a directory is in the way of the hard link " + to);
        ::unlink(to.c_str());
    }
    // linkat without AT_SYMLINK_FOLLOW never follows a link at either name.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return;
    // Reached after any linkat failure, not just on file systems without hard links. O_NOFOLLOW
    // makes the open fail if a symbolic link stands at the source name.
    plugin::UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) throw ArchiverError(MZ_ERROR_FILE_OPEN, plugin::errnoMessage("cannot read", from, errno));
    plugin::ExtractedFile copy = destination.createFile(linkPath);
    char block[64 * 1024];
    // A read of 0 is the end of the file; an interrupted read is simply tried again.
    for (ssize_t n; (n = ::read(source.get(), block, sizeof block)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ArchiverError(MZ_ERROR_CANNOT_READ, plugin::errnoMessage("cannot read", from, errno));
        }
        copy.write(block, static_cast<std::size_t>(n));
    }
    // The mask keeps the nine permission bits only, so a target with mode 04755 gives a copy with
    // 0755.
    copy.commit(target->st_mode & 0777, target->st_mtime);
}

// State of a single extraction: result, counters and the two lists grow over the members and are
// never reset, so an object serves for one run(). Reader, options, progress and messages are held
// by reference and must outlive it.
class Extraction {
public:
    Extraction(ArchiveReader &reader, const ExtractOptions &options, const plugin::ProgressSender &progress,
               plugin::OutputBuffer &messages)
        : reader_(reader),
          options_(options),
          progress_(progress),
          messages_(messages),
          destination_(withoutTrailingSlash(options.destination)),
          guard_(reader.volumes(), options.expansionLimit) {}

    int32_t run();

private:
    // Extracts the current member; false when it is not selected.
    bool extractCurrent();
    // Whether an existing entry at `relative` may be replaced by the current member.
    bool mayReplace(const std::string &relative, const MemberInfo &info);
    void finish();

    ArchiveReader &reader_;
    const ExtractOptions &options_;
    const plugin::ProgressSender &progress_;
    plugin::OutputBuffer &messages_;
    plugin::Destination destination_;
    plugin::ExpansionGuard guard_;
    // Changed through note() only, so a later success cannot hide an earlier error.
    int32_t result_ = MZ_OK;
    // Counts directories and links as well as files. A symbolic link is counted when it is queued
    // and taken off again in finish() if it could not be made.
    std::size_t extracted_ = 0;
    std::size_t kept_ = 0;
    // Relative paths of files whose data was written and committed in this run; a hard link's
    // target must be among them.
    std::set<std::string> writtenFiles_;
    struct DirectoryTimes {
        std::string relative;
        mode_t mode;
        std::time_t modified;
    };
    // Filled in archive order as directories are made; finish() walks it backwards.
    std::vector<DirectoryTimes> directories_;
};

// Ends in one of three ways: normally, after a ReadError with finish() still run, or by an
// exception for a stop, a passed expansion limit or full storage. In that last case finish() does
// not run, so queued symbolic links are not made.
int32_t Extraction::run() {
    progress_.reportOrStop(MZ_ARCEXTRACT_OPEN, reader_.archivePath(), destination_.path(), 0, 0);
    bool anySelected = false;
    try {
        while (reader_.next()) {
            try {
                anySelected |= extractCurrent();
            } catch (const ReadError &) {
                // This handler has to stand before the ArchiverError one, which would otherwise
                // take a broken archive for a single failed member and carry on reading.
                throw;
            } catch (const ArchiverError &error) {
                // A member that cannot be written (or that the family refuses) is reported and
                // passed over; the archive itself is still readable.
                if (error.code() == MZ_ERROR_USER_CANCEL || error.code() == MZ_ERROR_EXPANSION_LIMIT ||
                    error.storageFull())
                    throw;
                // The member was selected even though it failed; without this, a run whose only
                // match was refused would return MZ_WARNING_NOTHING_DONE instead of its error.
                anySelected = true;
                messages_.add(error.what());
                note(result_, error.code());
            }
        }
    } catch (const ReadError &error) {
        messages_.add(error.what());
        note(result_, error.code());
        // What was extracted before the damage stays, so its directories and links are still
        // completed.
        finish();
        return result_;
    }
    finish();
    progress_.reportOrStop(MZ_ARCEXTRACT_END, reader_.archivePath(), destination_.path(), 0, 0);
    // Members kept because they were not newer count as selected, so repeating an extraction does
    // not end in this warning.
    if (!anySelected && !options_.patterns.empty()) {
        messages_.add("no member matches the names given: nothing extracted");
        return MZ_WARNING_NOTHING_DONE;
    }
    std::string summary = std::to_string(extracted_) + " member(s) extracted to " + destination_.path();
    if (kept_) summary += ", " + std::to_string(kept_) + " left as they were (not newer)";
    messages_.add(summary);
    return result_;
}

// Returns true for every selected member, including those passed over on purpose; only extracted_
// tells what was made. Throws when the member cannot or may not be written.
bool Extraction::extractCurrent() {
    const MemberKind kind = kindOf(reader_);
    const MemberInfo info = memberInfoOf(reader_);
    if (!selects(options_.patterns, info.name, options_.matchFileNames)) return false;
    // Without paths directories have no place in the result, and the top directory is the
    // destination itself, whose mode and time are left alone.
    if (kind == MemberKind::Directory && (!options_.withPaths || namesTheTopDirectory(info.name))) return true;
    const std::string name = withoutTrailingSlash(info.name);
    const std::string written = options_.withPaths ? name : plugin::lastComponent(name);
    // From here on the path is relative to the destination. Without paths, "a/b/c.txt" has become
    // "c.txt" before the check.
    const std::optional<std::string> relative = plugin::safeRelativePath(written, reader_.separators());
    if (!relative)
        throw ArchiverError(MZ_ERROR_UNSAFE_PATH,
                            name.empty() ? std::string("skipped a member without a name")
                                         : "skipped, it would be written outside the destination: " + info.name);
    if (auto rootRemoved = plugin::rootRemovedNote(written, reader_.separators())) messages_.add(*rootRemoved);
    if (!reader_.nameConverted()) note(result_, MZ_WARNING_NAME_CONVERSION);
    if (kind == MemberKind::Other) {
        messages_.add("not extracted (a device, FIFO or socket): " + info.name);
        return true;
    }
    if (kind == MemberKind::Directory) {
        // Only created here. Its own mode might forbid writing into it, so the attributes wait in
        // directories_ until finish().
        destination_.makeDirectory(*relative);
        directories_.push_back({*relative, static_cast<mode_t>(archive_entry_perm(reader_.entry())), info.modified});
        ++extracted_;
        return true;
    }
    // Asked before mayReplace() and before anything is created, so a refused member leaves an
    // existing file untouched.
    if (options_.refuse)
        if (std::optional<ArchiverError> refusal = options_.refuse(reader_)) throw *refusal;
    if (!mayReplace(*relative, info)) return true;

    const std::string shown = destination_.path() + "/" + *relative;
    if (kind == MemberKind::Symlink) {
        // Only queues the link; createSymlinks() makes it in finish(). Members extracted in
        // between therefore cannot be written through it.
        destination_.addSymlink(*relative, reader_.linkTarget());
    } else if (kind == MemberKind::HardLink) {
        const std::string target = withoutTrailingSlash(reader_.linkTarget());
        // The target goes through the same steps as a member's name, so that it can be found in
        // writtenFiles_. Without paths, target "a/b.txt" becomes "b.txt", the very key its file
        // was stored under.
        const std::optional<std::string> targetPath =
            plugin::safeRelativePath(options_.withPaths ? target : plugin::lastComponent(target), reader_.separators());
        if (!targetPath || !writtenFiles_.count(*targetPath))
            throw ArchiverError(MZ_ERROR_NOT_EXIST,
                                "hard link " + info.name + " not made: its target " + target + " was not extracted");
        linkInside(destination_, *relative, *targetPath);
    } else {
        // Announces the declared size before a file is created. An unknown size counts as 0 here,
        // and writeData() counts the real bytes as they arrive.
        guard_.admit(info.name, declaredSize(reader_).value_or(0));
        progress_.reportOrStop(MZ_ARCEXTRACT_BEGIN, info.name, shown, info.originalSize, 0, &info);
        plugin::ExtractedFile file = destination_.createFile(*relative);
        writeData(reader_, file, info, shown, progress_, guard_);
        file.commit(static_cast<mode_t>(archive_entry_perm(reader_.entry())), info.modified);
        // Recorded only after commit(), so a file that failed halfway never becomes a hard link's
        // target.
        writtenFiles_.insert(*relative);
    }
    ++extracted_;
    return true;
}

bool Extraction::mayReplace(const std::string &relative, const MemberInfo &info) {
    if (options_.replace == Replace::Always) return true;
    const std::optional<struct stat> existing = destination_.statEntry(relative);
    // A directory in the way is not judged by age or replace mode; the step that creates the entry
    // has to deal with it.
    if (!existing || S_ISDIR(existing->st_mode)) return true;
    if (options_.replace == Replace::Never)
        throw ArchiverError(MZ_ERROR_ALREADY_EXIST, "exists, not replaced: " + destination_.path() + "/" + relative);
    // Strictly newer: equal times keep the existing file. A member without a time has modified 0
    // and so does not replace a file dated after 1970.
    if (info.modified > existing->st_mtime) return true;
    ++kept_;
    return false;
}

void Extraction::finish() {
    // Directory times last, in reverse archive order (contents follow their directory), so that
    // writing their contents does not change them.
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
        // Caught for each directory, so one failure does not keep the others from getting their
        // attributes.
        try {
            destination_.setDirectoryAttributes(it->relative, it->mode, it->modified);
        } catch (const ArchiverError &error) {
            messages_.add(error.what());
            note(result_, error.code());
        }
    }
    for (const std::string &problem : destination_.createSymlinks()) {
        messages_.add(problem);
        note(result_, MZ_ERROR_UNSAFE_PATH);
        // Each problem stands for one link that was queued and counted but not made.
        if (extracted_ > 0) --extracted_;  // counted when it was remembered
    }
}

// The first pass looks for the exact name, the second takes the name as a pattern.
bool findFileMember(ArchiveReader &reader, const std::string &wanted, bool asPattern) {
    // On true the reader stays on the member found, ready for its data. On false it has reached
    // the end, so another search needs a new reader.
    const plugin::WildcardSet pattern({wanted});
    while (reader.next()) {
        if (kindOf(reader) != MemberKind::File) continue;
        if (asPattern ? pattern.matches(reader.name()) : reader.name() == wanted) return true;
    }
    return false;
}

}  // namespace

MemberKind kindOf(const ArchiveReader &reader) {
    struct archive_entry *entry = reader.entry();
    if (reader.isLoneCompressedFile()) return MemberKind::File;
    // A hard link entry with size 0 or no size is a pure link. With size 120, say, it brings its
    // own data and the file type below decides.
    if (archive_entry_hardlink(entry) && !(archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0))
        return MemberKind::HardLink;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return MemberKind::File;
        case AE_IFDIR: return MemberKind::Directory;
        case AE_IFLNK: return MemberKind::Symlink;
        case 0: return MemberKind::File;  // no type bits: read as a file, as tar readers do
        default: return MemberKind::Other;
    }
}

MemberInfo memberInfoOf(const ArchiveReader &reader) {
    struct archive_entry *entry = reader.entry();
    const MemberKind kind = kindOf(reader);
    MemberInfo info;
    info.name = reader.name();
    if (kind == MemberKind::Directory && (info.name.empty() || info.name.back() != '/')) info.name += '/';
    // An unset or negative size becomes 0, which keeps the conversion to unsigned from producing a
    // huge number.
    info.originalSize = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                            ? static_cast<uint64_t>(archive_entry_size(entry))
                            : 0;
    info.compressedSize = info.originalSize;
    info.flag = reader.nameConverted() ? 0 : MZ_WARNING_NAME_CONVERSION;
    info.osType = MZ_OSTYPE_UNIX;
    info.modified = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    uint32_t attributes = kind == MemberKind::Directory ? plugin::kDosDirectory : plugin::kDosArchive;
    // Looks at the owner's write bit alone: 0444 is read-only, 0644 is not.
    if (!(archive_entry_perm(entry) & 0200)) attributes |= plugin::kDosReadOnly;
    // The slash added for directories must go first, so that "a/.cache/" is judged by ".cache".
    if (plugin::lastComponent(withoutTrailingSlash(info.name)).starts_with(".")) attributes |= plugin::kDosHidden;
    info.dosAttributes = attributes;
    info.method = methodOf(reader);
    switch (kind) {
        case MemberKind::Symlink: info.kind = MZ_MEMBERKIND_SYMLINK; break;
        case MemberKind::HardLink: info.kind = MZ_MEMBERKIND_HARDLINK; break;
        case MemberKind::Other: info.kind = MZ_MEMBERKIND_OTHER; break;
        default: break;
    }
    if (kind == MemberKind::Symlink || kind == MemberKind::HardLink) info.linkTarget = reader.linkTarget();
    return info;
}

std::vector<MemberInfo> listMembers(const std::vector<std::string> &volumes, ReadFormats formats) {
    ArchiveReader reader(volumes, formats);
    std::vector<MemberInfo> members;
    while (reader.next()) {
        members.push_back(memberInfoOf(reader));
        // The data has to be passed over, since the totals below count what went through the
        // reader.
        reader.skipData();
    }
    // Reading to the end leaves the whole compressed and uncompressed sizes in the counters.
    const uint64_t whole = reader.uncompressedBytes();
    const uint64_t packed = reader.compressedBytes();
    // With 10000 bytes unpacked and 2500 packed, a member of 4000 gets 1000. Computing in double
    // avoids overflowing 64 bits in the product, and the test on whole avoids dividing by zero.
    if (whole > 0 && packed != whole)
        for (MemberInfo &member : members)
            member.compressedSize = static_cast<uint64_t>(static_cast<double>(member.originalSize) * packed / whole);
    return members;
}

bool selects(const plugin::WildcardSet &patterns, const std::string &name, bool matchFileNames) {
    if (patterns.empty()) return true;
    // For "./src/a/" the patterns see "./src/a/", "./src/a" and "src/a", and with matchFileNames
    // also "a". The view plain points into bare, which therefore needs a name of its own.
    const std::string bare = withoutTrailingSlash(name);
    const std::string_view plain = withoutDotPrefix(bare);
    if (patterns.matches(name) || patterns.matches(bare) || patterns.matches(plain)) return true;
    return matchFileNames && patterns.matches(plugin::lastComponent(bare));
}

int32_t extractMembers(ArchiveReader &reader, const ExtractOptions &options, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages) {
    Extraction extraction(reader, options, progress, messages);
    return extraction.run();
}

int32_t extractToMemory(const std::vector<std::string> &volumes, ReadFormats formats, const std::string &wanted,
                        const Refusal &refuse, const plugin::ProgressSender &progress, void *buffer, uint32_t size,
                        uint32_t &written, const plugin::ExpansionLimit &expansionLimit) {
    written = 0;
    std::optional<ArchiveReader> reader;
    reader.emplace(volumes, formats);
    if (!findFileMember(*reader, wanted, false)) {
        // The first pass used up the stream, so the archive is opened afresh for the pattern
        // search.
        reader.emplace(volumes, formats);
        if (!findFileMember(*reader, wanted, true))
            throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no file member " + wanted + " in " + volumes.front());
    }
    if (refuse)
        if (std::optional<ArchiverError> refusal = refuse(*reader)) throw *refusal;
    const MemberInfo info = memberInfoOf(*reader);
    const std::optional<uint64_t> declared = declaredSize(*reader);
    plugin::ExpansionGuard guard(volumes, expansionLimit);
    // No more than the buffer holds can be stored: a member declaring 5 GiB read into 1 MiB is
    // admitted as 1 MiB.
    guard.admit(info.name, std::min<uint64_t>(declared.value_or(0), size));
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, info.name, "", info.originalSize, 0, &info);

    // Holes of a sparse member read as zeros; the buffer is filled in order, never beyond size.
    auto *out = static_cast<uint8_t *>(buffer);
    // End of the data seen so far, counted in the member, so it may pass size.
    uint64_t end = 0;
    bool tooSmall = false;
    // Thrown out of the callback to stop decoding once a block no longer fits.
    struct Full {};
    try {
        reader->readData([&](const void *data, std::size_t length, uint64_t offset) {
            requireWithinDeclaredSize(declared, offset + length, info.name);
            guard.count(info.name, length);
            // With size 100, end 40 and a block of 10 at offset 120, bytes 40 to 99 are zeroed,
            // from is 100, nothing is copied, end becomes 130 and Full is thrown.
            if (offset > end) {
                const uint64_t zeros = std::min<uint64_t>(offset, size) - std::min<uint64_t>(end, size);
                if (zeros) std::memset(out + std::min<uint64_t>(end, size), 0, zeros);
            }
            const uint64_t from = std::min<uint64_t>(offset, size);
            const uint64_t room = size - from;
            const uint64_t copy = std::min<uint64_t>(room, length);
            if (copy) std::memcpy(out + from, data, copy);
            end = std::max<uint64_t>(end, offset + length);
            if (copy < length) throw Full{};
        });
    } catch (const Full &) {
        tooSmall = true;
    }
    // With originalSize 100, size 80 and data ending at 60, bytes 60 to 79 are zeroed, tooSmall is
    // set and written becomes 80.
    if (!tooSmall && info.originalSize > end) {
        // A member ending in a hole.
        const uint64_t last = std::min<uint64_t>(info.originalSize, size);
        if (last > end) std::memset(out + end, 0, last - end);
        tooSmall = info.originalSize > size;
        end = info.originalSize;
    }
    written = static_cast<uint32_t>(std::min<uint64_t>(end, size));
    progress.report(MZ_ARCEXTRACT_END, info.name, "", info.originalSize, written, &info);
    return tooSmall ? MZ_ERROR_BUFFER_TOO_SMALL : MZ_OK;
}

void readEverything(const std::vector<std::string> &volumes, ReadFormats formats, const Refusal &refuse) {
    ArchiveReader reader(volumes, formats);
    while (reader.next()) {
        // Asked for every member, links and directories included, and the first refusal ends the
        // check.
        if (refuse)
            if (std::optional<ArchiverError> refusal = refuse(reader)) throw *refusal;
        // The data is thrown away; decoding it is what brings errors to light.
        reader.readData([](const void *, std::size_t, uint64_t) {});
    }
}

}  // namespace mizuru::libarchive
