#include "plugins/cab/CabWriter.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <map>
#include <memory>

#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabNames.h"
#include "plugins/cab/CabReader.h"

namespace mizuru::cab {
namespace {

template <class T>
struct GObjectPtr {
    T *p = nullptr;
    GObjectPtr() = default;
    explicit GObjectPtr(T *value) : p(value) {}
    ~GObjectPtr() { if (p) g_object_unref(p); }
    GObjectPtr(const GObjectPtr &) = delete;
    GObjectPtr &operator=(const GObjectPtr &) = delete;
};

struct GErrorPtr {
    GError *p = nullptr;
    ~GErrorPtr() { if (p) g_error_free(p); }
};

std::string directoryOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file or directory removed when the scope ends unless released.
class TemporaryPath {
public:
    explicit TemporaryPath(std::string path, bool directory) : path_(std::move(path)), directory_(directory) {}
    ~TemporaryPath() {
        if (path_.empty()) return;
        if (directory_) {
            ::nftw(path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
                   FTW_DEPTH | FTW_PHYS);
        } else {
            ::unlink(path_.c_str());
        }
    }
    TemporaryPath(const TemporaryPath &) = delete;
    TemporaryPath &operator=(const TemporaryPath &) = delete;
    const std::string &path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
    bool directory_;
};

// What goes into the new cabinet, in order.
struct Planned {
    std::string storedName;   // '\' separators
    std::string source;       // the file libgcab reads
    uint16_t dosDate = 0, dosTime = 0, attributes = kAttrArchive;
    uint64_t size = 0;
    bool carriedOver = false;  // from the old cabinet
    std::string displaySource;  // for progress: the file given, or the old member's name
};

uint16_t attributesOf(const struct stat &info, const std::string &storedName) {
    uint16_t attributes = kAttrArchive;
    if (!(info.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
    if (info.st_mode & S_IXUSR) attributes |= kAttrExecute;
    const auto separator = storedName.rfind('\\');
    const std::string leaf = separator == std::string::npos ? storedName : storedName.substr(separator + 1);
    if (!leaf.empty() && leaf[0] == '.') attributes |= kAttrHidden;
    return attributes;
}

// The folder and cabinet limits, checked before anything is written.
void checkLimits(const std::vector<Planned> &plan, Method method) {
    if (plan.size() > kMaxMembers)
        throw Error(ErrorKind::TooManyMembers, "a cabinet holds at most 65535 members; " + std::to_string(plan.size()) + " were given");
    uint64_t total = 0;
    uint64_t names = 0;
    for (const Planned &item : plan) {
        if (item.size > kMaxFolderBytes)
            throw Error(ErrorKind::TooLarge, item.displaySource + " is larger than a cabinet can hold (2 GiB less 32 KiB)");
        total += item.size;
        names += item.storedName.size() + 1;
    }
    if (total > kMaxFolderBytes)
        throw Error(ErrorKind::TooLarge, "the members total " + std::to_string(total) +
                                             " bytes; a cabinet folder holds at most 2147450880");
    if (method == Method::Stored) {
        const uint64_t blocks = (total + kBlockSize - 1) / kBlockSize;
        const uint64_t size = 36 + 8 + 16 * plan.size() + names + 8 * blocks + total;
        if (size > kMaxCabinetBytes) throw Error(ErrorKind::TooLarge, "the stored cabinet would pass 2 GiB");
    }
}

[[noreturn]] void throwGError(const GError *error, const std::string &context) {
    const std::string message = context + ": " + (error ? error->message : "unknown error");
    if (error && error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_CANCELLED) throw Error(ErrorKind::Cancelled, "stopped while writing the cabinet");
        if (error->code == G_IO_ERROR_NO_SPACE) throw Error(ErrorKind::DiskFull, message);
        if (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_PERMISSION_DENIED ||
            error->code == G_IO_ERROR_IS_DIRECTORY)
            throw Error(ErrorKind::OpenFailed, message);
    }
    throw Error(ErrorKind::WriteFailed, message);
}

// Carries the progress callback and the cancellation into libgcab's per-file callback.
struct WriteContext {
    const PackOptions *options;
    std::map<const GCabFile *, const Planned *> planned;
    GCancellable *cancellable;
    bool stopped = false;
};

gboolean onFile(GCabFile *file, gpointer data) {
    auto *context = static_cast<WriteContext *>(data);
    if (!context->options->progress || context->stopped) return TRUE;
    const auto found = context->planned.find(file);
    if (found == context->planned.end()) return TRUE;
    const Planned &item = *found->second;
    ProgressEvent event;
    event.stage = item.carriedOver ? Stage::Copy : Stage::Begin;
    event.source = item.displaySource;
    event.destination = item.storedName;
    event.size = item.size;
    bool goOn = false;
    try {
        goOn = context->options->progress(event);
    } catch (...) {
        goOn = false;
    }
    if (!goOn) {
        // libgcab reads through the cancellable: the next read fails and the write ends.
        context->stopped = true;
        g_cancellable_cancel(context->cancellable);
    }
    return TRUE;
}

}  // namespace

PackResult packCabinet(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options) {
    if (options.method != Method::MsZip && options.method != Method::Stored)
        throw Error(ErrorKind::Method, std::string("cannot write ") + methodName(options.method) + " cabinets");
    PackResult result;

    struct stat archiveInfo {};
    const bool archiveExists = ::stat(archive.c_str(), &archiveInfo) == 0;

    // New files, last entry of a name winning.
    std::vector<Planned> fresh;
    std::map<std::string, std::size_t> freshByName;
    for (const PackEntry &entry : entries) {
        struct stat info {};
        if (::stat(entry.source.c_str(), &info) != 0)
            throw Error(ErrorKind::OpenFailed, "cannot read " + entry.source + ": " + std::strerror(errno));
        if (!S_ISREG(info.st_mode)) throw Error(ErrorKind::OpenFailed, "not a regular file: " + entry.source);
        if (archiveExists && info.st_dev == archiveInfo.st_dev && info.st_ino == archiveInfo.st_ino) {
            result.skipped.push_back(entry.source);
            continue;
        }
        Planned item;
        item.storedName = encodeMemberName(entry.name);
        item.source = entry.source;
        item.displaySource = entry.source;
        item.size = static_cast<uint64_t>(info.st_size);
        const uint32_t stamp = dosStampFromUnix(info.st_mtime);
        item.dosDate = static_cast<uint16_t>(stamp >> 16);
        item.dosTime = static_cast<uint16_t>(stamp);
        item.attributes = attributesOf(info, item.storedName);
        const auto known = freshByName.find(item.storedName);
        if (known != freshByName.end()) {
            fresh[known->second] = std::move(item);
        } else {
            freshByName.emplace(item.storedName, fresh.size());
            fresh.push_back(std::move(item));
        }
    }

    // The old cabinet's members, in their order; a replaced one takes the new file's place.
    std::unique_ptr<Cabinet> old;
    if (archiveExists) old = std::make_unique<Cabinet>(archive);
    std::vector<Planned> plan;
    std::vector<std::size_t> oldIndexOf;  // for carried-over entries of `plan`
    std::vector<bool> freshUsed(fresh.size(), false);
    if (old) {
        const auto &members = old->members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member &member = members[i];
            std::string key;
            try {
                key = encodeMemberName(member.name);
            } catch (const Error &) {
                key = member.name;  // a name we would not write: kept as it is, never matched
                for (char &c : key) if (c == '/') c = '\\';
            }
            const auto replacing = freshByName.find(key);
            if (replacing != freshByName.end() && !freshUsed[replacing->second]) {
                freshUsed[replacing->second] = true;
                plan.push_back(fresh[replacing->second]);
                oldIndexOf.push_back(SIZE_MAX);
                result.replaced.push_back(member.name);
                continue;
            }
            Planned item;
            item.storedName = key;
            item.displaySource = member.name;
            item.size = member.size;
            item.dosDate = member.dosDate;
            item.dosTime = member.dosTime;
            item.attributes = static_cast<uint16_t>(member.attributes & ~kAttrUtf8Name);
            item.carriedOver = true;
            plan.push_back(std::move(item));
            oldIndexOf.push_back(i);
        }
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (freshUsed[i]) continue;
        plan.push_back(fresh[i]);
        oldIndexOf.push_back(SIZE_MAX);
    }
    for (const Planned &item : plan) {
        if (!item.carriedOver) {
            std::string shown = item.storedName;
            for (char &c : shown) if (c == '\\') c = '/';
            result.added.push_back(shown);
        } else {
            ++result.kept;
        }
    }
    checkLimits(plan, options.method);

    const std::string directory = directoryOf(archive);
    const std::string stem = directory + "/." + baseNameOf(archive);

    // libgcab packs from files: carry old members over by decoding them into a scratch
    // directory beside the archive (libgcab cannot copy compressed data between cabinets).
    std::unique_ptr<TemporaryPath> scratch;
    if (old && result.kept > 0) {
        std::string pattern = stem + ".mzcab-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw Error(ErrorKind::TempFile, "cannot make a scratch directory in " + directory + ": " + std::strerror(errno));
        scratch = std::make_unique<TemporaryPath>(pattern, true);
        for (std::size_t k = 0; k < plan.size(); ++k) {
            if (!plan[k].carriedOver) continue;
            plan[k].source = scratch->path() + "/" + std::to_string(k);
            const int fd = ::open(plan[k].source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) throw Error(ErrorKind::TempFile, "cannot create " + plan[k].source + ": " + std::strerror(errno));
            FileSink sink(fd, nullptr, nullptr);
            try {
                old->decode(oldIndexOf[k], sink);
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (::close(fd) != 0) throw Error(ErrorKind::WriteFailed, "cannot write " + plan[k].source + ": " + std::strerror(errno));
        }
    }
    old.reset();

    GObjectPtr<GCabFolder> folder(gcab_folder_new(options.method == Method::MsZip ? GCAB_COMPRESSION_MSZIP : GCAB_COMPRESSION_NONE));
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    WriteContext context{&options, {}, cancellable.p};
    std::vector<std::unique_ptr<GObjectPtr<GCabFile>>> files;
    for (const Planned &item : plan) {
        GObjectPtr<GFile> source(g_file_new_for_path(item.source.c_str()));
        auto file = std::make_unique<GObjectPtr<GCabFile>>(gcab_file_new_with_file(item.storedName.c_str(), source.p));
        GErrorPtr error;
        if (!gcab_folder_add_file(folder.p, file->p, FALSE, nullptr, &error.p)) throwGError(error.p, "cannot add " + item.displaySource);
        // After adding: libgcab sets the attributes from the file then.
        gcab_file_set_attributes(file->p, item.attributes);
        GDateTime *stamp = g_date_time_new_local(1980 + (item.dosDate >> 9), (item.dosDate >> 5) & 0x0F, item.dosDate & 0x1F,
                                                 item.dosTime >> 11, (item.dosTime >> 5) & 0x3F, (item.dosTime & 0x1F) * 2);
        if (stamp) {
            gcab_file_set_date_time(file->p, stamp);
            g_date_time_unref(stamp);
        }
        context.planned[file->p] = &item;
        files.push_back(std::move(file));
    }
    GObjectPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    {
        GErrorPtr error;
        if (!gcab_cabinet_add_folder(cabinet.p, folder.p, &error.p)) throwGError(error.p, "cannot build the cabinet");
    }

    std::string pattern = stem + ".mztmp-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw Error(ErrorKind::TempFile, "cannot create a temporary file in " + directory + ": " + std::strerror(errno));
    ::close(fd);
    TemporaryPath temporary(pattern, false);
    {
        GObjectPtr<GFile> target(g_file_new_for_path(temporary.path().c_str()));
        GErrorPtr error;
        GObjectPtr<GFileIOStream> stream(g_file_open_readwrite(target.p, nullptr, &error.p));
        if (!stream.p) throwGError(error.p, "cannot open " + temporary.path());
        // libgcab writes small pieces; a buffer keeps the system calls few.
        GObjectPtr<GOutputStream> buffered(
            g_buffered_output_stream_new_sized(g_io_stream_get_output_stream(G_IO_STREAM(stream.p)), 1 << 20));
        if (!gcab_cabinet_write_simple(cabinet.p, buffered.p, onFile, &context, cancellable.p, &error.p)) {
            if (context.stopped) throw Error(ErrorKind::Cancelled, "stopped while writing the cabinet");
            throwGError(error.p, "cannot write " + archive);
        }
        if (!g_output_stream_close(buffered.p, nullptr, &error.p)) throwGError(error.p, "cannot write " + archive);
        if (!g_io_stream_close(G_IO_STREAM(stream.p), nullptr, &error.p)) throwGError(error.p, "cannot write " + archive);
    }
    if (context.stopped) throw Error(ErrorKind::Cancelled, "stopped while writing the cabinet");

    struct stat written {};
    if (::stat(temporary.path().c_str(), &written) != 0)
        throw Error(ErrorKind::WriteFailed, "cannot read back " + temporary.path() + ": " + std::strerror(errno));
    if (static_cast<uint64_t>(written.st_size) > kMaxCabinetBytes)
        throw Error(ErrorKind::TooLarge, "the cabinet would pass 2 GiB");
    mode_t mode = archiveExists ? (archiveInfo.st_mode & 07777) : 0;
    if (!archiveExists) {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(temporary.path().c_str(), mode);
    if (::rename(temporary.path().c_str(), archive.c_str()) != 0)
        throw Error(ErrorKind::TempFile, "cannot rename " + temporary.path() + " to " + archive + ": " + std::strerror(errno));
    temporary.release();
    return result;
}

}  // namespace mizuru::cab
