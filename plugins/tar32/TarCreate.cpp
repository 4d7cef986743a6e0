/*
 * Packs files into a tar, or a single file into a bare compressed stream, through libarchive.
 * createArchive first expands the requested names into an ordered list of sources, each with the
 * lstat result taken at that moment, and only then opens the output. For each source it fills an
 * entry from that saved result, resolves hard links, and writes header and data. Output flows
 * through a callback into an AtomicFile, which is committed once libarchive has closed the archive
 * without error. Exceptions raised in the callback are parked in the Sink and rethrown by the code
 * that called libarchive.
 */
#include "plugins/tar32/TarCreate.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "plugins/common/AtomicFile.h"
#include "plugins/common/TemporaryFile.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/UniqueFd.h"
#include "plugins/common/Wildcard.h"
#include "plugins/libarchive/Reader.h"
#include "platform/StringList.h"

namespace mizuru::tar32 {

using plugin::ArchiverError;

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;
// Progress goes out after at least 1 MiB of new data, which is four full read blocks.
constexpr uint64_t kProgressStep = 1 << 20;

// One file to pack: its name in the archive, its path on disk and what lstat said of it.
struct Source {
    std::string stored;
    std::string path;
    // Filled once during the walk and reused for the header, so the size announced there is the
    // one seen at that time, not at the time of reading.
    struct stat info {};
};

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowerCase(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

ArchiverError writeError(struct archive *archive, const std::string &what) {
    const char *text = archive_error_string(archive);
    const int error = archive_errno(archive);
    return ArchiverError(plugin::codeForErrno(error, MZ_ERROR_CANNOT_WRITE),
                         what + ": " + (text ? text : "unknown error"), error);
}

// Walks the names to pack into the list of sources, in the order tar would write them.
class SourceList {
public:
    SourceList(const TarRequest &request, plugin::OutputBuffer &messages) : request_(request), messages_(messages) {
        struct stat archive {};
        // Device and inode identify an existing archive however its path is spelled. If stat
        // fails, as for an archive not yet created, archiveId_ stays empty and nothing is
        // compared.
        if (::stat(request.archive.c_str(), &archive) == 0) archiveId_ = std::make_pair(archive.st_dev, archive.st_ino);
    }

    void add(const std::string &name);
    // Moves the list out, so call it once, after the last add.
    std::vector<Source> take() { return std::move(sources_); }

private:
    void addPath(const std::string &stored, const std::string &path, bool named);
    void addChildren(const std::string &stored, const std::string &path);
    std::string storedNameOf(const std::string &name) const;

    const TarRequest &request_;
    plugin::OutputBuffer &messages_;
    std::optional<std::pair<dev_t, ino_t>> archiveId_;
    // Names already given to a source. The first source to claim a name keeps it and later ones
    // are dropped without a message: without paths, d/x and d/e/x both become "x" and only the one
    // met first is packed.
    std::set<std::string> storedNames_;
    std::vector<Source> sources_;
};

std::string SourceList::storedNameOf(const std::string &name) const {
    if (!request_.withPaths) return plugin::lastComponent(name);
    // Absolute names and names that climb out are stored as relative names inside, as tar does.
    if (std::optional<std::string> relative = plugin::safeRelativePath(name)) return *relative;
    return plugin::lastComponent(name);
}

void SourceList::add(const std::string &name) {
    if (plugin::hasWildcard(name)) {
        plugin::CollectOptions collect;
        collect.baseDirectory = request_.baseDirectory;
        collect.includeHidden = request_.includeHidden;
        collect.skipFiles = {request_.archive};
        // Matches come back relative to the base directory and are joined to it again for the disk
        // path. They count as named, so a match that is gone by the time of its lstat raises an
        // error.
        for (const std::string &found : plugin::collectFiles({name}, collect))
            addPath(storedNameOf(found), plugin::joinPath(request_.baseDirectory, found), true);
        return;
    }
    addPath(storedNameOf(name), plugin::joinPath(request_.baseDirectory, name), true);
}

void SourceList::addPath(const std::string &stored, const std::string &path, bool named) {
    if (plugin::isTemporaryName(plugin::lastComponent(path))) return;  // an archive in the making
    Source source{stored, path, {}};
    // lstat keeps a symbolic link a link: it is stored as such, and a link to a directory is not
    // walked, so a link cycle cannot trap the recursion. A missing path is an error if it was
    // named, but only a message if it turned up in a directory listing.
    if (::lstat(path.c_str(), &source.info) != 0) {
        if (named) throw ArchiverError(MZ_ERROR_NOT_EXIST, plugin::errnoMessage("cannot pack", path, errno));
        messages_.add(plugin::errnoMessage("vanished while packing, left out", path, errno));
        return;
    }
    if (archiveId_ && source.info.st_dev == archiveId_->first && source.info.st_ino == archiveId_->second) {
        messages_.add("skipped the archive itself: " + path);
        return;
    }
    const bool directory = S_ISDIR(source.info.st_mode);
    // insert stands last in the chain so that a name is claimed only by a source that is really
    // added.
    if (!(directory && !request_.withPaths) && !stored.empty() && storedNames_.insert(stored).second)
        sources_.push_back(source);
    // The walk goes on even when the directory itself was not added, be it for lack of paths, an
    // empty stored name or a duplicate.
    if (directory) addChildren(stored, path);
}

void SourceList::addChildren(const std::string &stored, const std::string &path) {
    DIR *directory = ::opendir(path.c_str());
    if (!directory) throw ArchiverError(MZ_ERROR_FILE_OPEN, plugin::errnoMessage("cannot read directory", path, errno));
    std::vector<std::string> names;
    // All names are read and the handle is closed before the recursion starts, so a deep tree does
    // not hold one open directory per level.
    while (const dirent *item = ::readdir(directory)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        // Applies to names found in directories; a hidden file named outright reaches addPath
        // without passing here.
        if (!request_.includeHidden && name[0] == '.') continue;
        names.push_back(name);
    }
    ::closedir(directory);
    // readdir gives no defined order; sorting makes the member order independent of the file
    // system.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return platform::CompareNames(a, b) < 0; });
    for (const std::string &name : names)
        addPath(request_.withPaths ? plugin::joinPath(stored, name) : name, plugin::joinPath(path, name), false);
}

// Where libarchive's output goes: the temporary file, with its errors kept for the report.
struct Sink {
    plugin::AtomicFile &file;
    // Keeps the original error, code included, because libarchive carries back just an error
    // number and a text.
    std::optional<ArchiverError> failure;
};

// Called from libarchive's C code, which no exception may cross. Both handlers therefore set
// sink->failure before -1 is returned, and callers throw that error in preference to libarchive's
// own.
la_ssize_t writeToSink(struct archive *archive, void *data, const void *buffer, size_t length) {
    auto *sink = static_cast<Sink *>(data);
    try {
        sink->file.write(buffer, length);
        return static_cast<la_ssize_t>(length);
    } catch (const ArchiverError &error) {
        sink->failure = error;
    } catch (...) {
        sink->failure = ArchiverError(MZ_ERROR_CANNOT_WRITE, "cannot write " + sink->file.tempPath());
    }
    // The text goes in through "%s" because it may contain a path, and a percent sign there would
    // be read as a format.
    archive_set_error(archive, EIO, "%s", sink->failure->what());
    return -1;
}

// An archive being written, released whatever happens.
struct WriteHandle {
    struct archive *archive = archive_write_new();
    struct archive *disk = archive_read_disk_new();
    struct archive_entry_linkresolver *links = archive_entry_linkresolver_new();
    // The free functions accept null, so a handle whose creation failed halfway can still be
    // destroyed; createArchive checks the three pointers before use.
    ~WriteHandle() {
        archive_entry_linkresolver_free(links);
        archive_read_free(disk);
        archive_write_free(archive);
    }
};

void setUpFilter(struct archive *archive, const TarRequest &request) {
    int result = ARCHIVE_OK;
    std::string level = request.level >= 0 ? std::to_string(request.level) : "";
    switch (request.compression) {
        // Returns before the last-block setting below, so a plain tar keeps libarchive's block
        // padding.
        case Compression::None: return;
        case Compression::Gzip:
            result = archive_write_add_filter_gzip(archive);
            if (result == ARCHIVE_OK && !level.empty())
                result = archive_write_set_filter_option(archive, "gzip", "compression-level", level.c_str());
            break;
        case Compression::Bzip2:
            result = archive_write_add_filter_bzip2(archive);
            if (level == "0") level = "1";  // bzip2's smallest block
            if (result == ARCHIVE_OK && !level.empty())
                result = archive_write_set_filter_option(archive, "bzip2", "compression-level", level.c_str());
            break;
        case Compression::Compress: result = archive_write_add_filter_compress(archive); break;
    }
    // Anything but ARCHIVE_OK counts as failure, including the warning libarchive returns when a
    // filter would have to run an external program.
    if (result != ARCHIVE_OK) throw writeError(archive, "cannot set up the compression");
    // A compressed archive ends where its data ends; only a plain tar is padded to full blocks.
    archive_write_set_bytes_in_last_block(archive, 1);
}

// Copies one file's data into the archive, never more than the header announced.
void writeFileData(struct archive *archive, Sink &sink, const Source &source, struct archive_entry *entry,
                   const plugin::ProgressSender &progress, plugin::OutputBuffer &messages) {
    const uint64_t size = static_cast<uint64_t>(archive_entry_size(entry));
    // O_NOFOLLOW makes the open fail if the path has become a symbolic link since its lstat,
    // instead of packing the link's target under the old header.
    plugin::UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw ArchiverError(MZ_ERROR_FILE_OPEN, plugin::errnoMessage("cannot read", source.path, errno));
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    uint64_t done = 0, reported = 0;
    while (done < size) {
        // Capping the read at what remains keeps a growing file within its header: a size of
        // 300,000 is read as 262,144 and then 37,856 bytes.
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kReadBlock, size - done));
        const ssize_t got = ::read(fd.get(), block.get(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ArchiverError(MZ_ERROR_CANNOT_READ, plugin::errnoMessage("cannot read", source.path, errno));
        }
        // The file ended before the announced size; done stays below size, which triggers the
        // padding message after the loop.
        if (got == 0) break;
        if (archive_write_data(archive, block.get(), static_cast<std::size_t>(got)) < 0)
            throw sink.failure ? *sink.failure : writeError(archive, "cannot write " + source.stored);
        done += static_cast<uint64_t>(got);
        if (progress.hasOwner() && done - reported >= kProgressStep) {
            reported = done;
            progress.reportOrStop(MZ_ARCEXTRACT_INPROCESS, source.path, source.stored, size, done);
        }
    }
    // The header is written already: a file that shrank is padded with zeros (libarchive does
    // that when the entry ends), one that grew is cut to the size it had.
    if (done < size)
        messages.add("changed while being packed, padded to its size: " + source.path);
    else if (char extra; ::read(fd.get(), &extra, 1) > 0)
        messages.add("changed while being packed, cut to its size: " + source.path);
}

}  // namespace

bool hasTarName(const std::string &archive) {
    const std::string name = lowerCase(plugin::lastComponent(archive));
    for (const char *suffix : {".tgz", ".taz", ".tbz", ".tbz2", ".tb2", ".tar"})
        if (name.ends_with(suffix)) return true;
    // Accepts one further extension after ".tar": "a.tar.gz" leaves "a.tar" and matches, while
    // "notes.txt.gz" leaves "notes.txt" and does not.
    const std::size_t last = name.rfind('.');
    return last != std::string::npos && name.substr(0, last).ends_with(".tar");
}

int32_t createArchive(const TarRequest &request, const plugin::ProgressSender &progress,
                      plugin::OutputBuffer &messages) {
    if (request.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no file to pack was named");
    const libarchive::Utf8Locale utf8;  // names are written as the UTF-8 they are

    SourceList list(request, messages);
    for (const std::string &name : request.names) list.add(name);
    const std::vector<Source> sources = list.take();
    // Reached when patterns match nothing or the archive itself is all that was named. It returns
    // before the output is opened, unlike an empty name list, which throws.
    if (sources.empty()) {
        messages.add("nothing to pack: no file matched");
        return MZ_WARNING_NOTHING_DONE;
    }
    // With compression on, one regular file packed to "notes.txt.gz" becomes a bare gzip stream.
    // The name "notes.tar.gz", a second source or a lone directory gives a tar instead.
    const bool lone = request.compression != Compression::None && !hasTarName(request.archive) && sources.size() == 1 &&
                      S_ISREG(sources.front().info.st_mode);

    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, request.archive, request.archive, 0, 0);
    plugin::AtomicFile file(request.archive);
    Sink sink{file, std::nullopt};
    // Must be declared after file and sink so that it is destroyed before them: freeing an archive
    // that is still open closes it, and that can call writeToSink once more.
    WriteHandle handle;
    struct archive *archive = handle.archive;
    if (!archive || !handle.disk || !handle.links) throw ArchiverError(MZ_ERROR_ENOUGH_MEMORY, "out of memory");
    // Filter and format have to be chosen before archive_write_open2, which starts the output with
    // them.
    setUpFilter(archive, request);
    const int format = lone                ? archive_write_set_format_raw(archive)
                       : request.gnuFormat ? archive_write_set_format_gnutar(archive)
                                           : archive_write_set_format_pax_restricted(archive);
    if (format != ARCHIVE_OK) throw writeError(archive, "cannot set up the format");
    if (archive_write_open2(archive, &sink, nullptr, writeToSink, nullptr, nullptr) != ARCHIVE_OK)
        throw sink.failure ? *sink.failure : writeError(archive, "cannot start " + request.archive);
    archive_read_disk_set_standard_lookup(handle.disk);
    // Only what tar itself keeps: no extended attributes, ACLs, file flags or sparse maps, whose
    // pax records other readers would not need.
    archive_read_disk_set_behavior(handle.disk, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                                    ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
    // The strategy follows from the format, so this comes after the format is set. For tar, the
    // first name of a hard-linked file carries the data and later names become links to it.
    archive_entry_linkresolver_set_strategy(handle.links, archive_format(archive));

    std::size_t packed = 0;
    for (const Source &source : sources) {
        std::unique_ptr<struct archive_entry, void (*)(struct archive_entry *)> owned(archive_entry_new(),
                                                                                      archive_entry_free);
        struct archive_entry *entry = owned.get();
        // The source path must be set before the entry is filled, since libarchive reads the disk
        // there; without it, it would look for the stored name.
        archive_entry_copy_sourcepath(entry, source.path.c_str());
        archive_entry_copy_pathname(entry, source.stored.c_str());
        // libarchive's codes fall with severity (ARCHIVE_WARN is -20, ARCHIVE_FAILED -25,
        // ARCHIVE_FATAL -30), so "less than ARCHIVE_WARN" means a real failure and warnings pass.
        if (archive_read_disk_entry_from_file(handle.disk, entry, -1, &source.info) < ARCHIVE_WARN)
            throw ArchiverError(MZ_ERROR_FILE_OPEN,
                                "cannot read " + source.path + ": " +
                                    (archive_error_string(handle.disk) ? archive_error_string(handle.disk) : ""));
        struct archive_entry *spare = nullptr;
        if (!lone) archive_entry_linkify(handle.links, &entry, &spare);
        if (spare) archive_entry_free(spare);

        // Read after linkify, which unsets the size of a repeated hard link. Of two names for a
        // 5,000-byte file, the first gives 5000 and the second 0, so no data is written for the
        // second.
        const uint64_t size = archive_entry_size(entry) > 0 ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
        progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, source.path, source.stored, size, 0);
        const int written = archive_write_header(archive, entry);
        if (written < ARCHIVE_WARN)
            throw sink.failure ? *sink.failure : writeError(archive, "cannot pack " + source.path);
        if (written == ARCHIVE_WARN && archive_error_string(archive))
            messages.add(source.path + ": " + archive_error_string(archive));
        // The type test is needed besides the size, because directories and symbolic links can
        // report a size of their own but have no data to copy.
        if (S_ISREG(source.info.st_mode) && size > 0) writeFileData(archive, sink, source, entry, progress, messages);
        if (archive_write_finish_entry(archive) < ARCHIVE_WARN)
            throw sink.failure ? *sink.failure : writeError(archive, "cannot pack " + source.path);
        ++packed;
    }
    // Closing writes the end of the archive and flushes the compressor, so a full disk may show up
    // only here. Even a warning stops the commit.
    if (archive_write_close(archive) != ARCHIVE_OK)
        throw sink.failure ? *sink.failure : writeError(archive, "cannot finish " + request.archive);
    file.commit();
    progress.report(MZ_ARCEXTRACT_END, request.archive, request.archive, 0, 0);
    messages.add(request.archive + ": " + std::to_string(packed) + (lone ? " file compressed" : " member(s) packed"));
    return MZ_OK;
}

}  // namespace mizuru::tar32
