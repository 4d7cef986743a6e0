#include "plugins/cab/CabWriter.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <map>
#include <memory>

#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabNames.h"
#include "plugins/cab/CabProgressStream.h"
#include "plugins/cab/CabReader.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"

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

// A scratch directory removed with its contents when the scope ends.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string &pattern) : path_(pattern) {
        if (!::mkdtemp(path_.data()))
            throw ArchiverError(MZ_ERROR_TMP_OPEN, plugin::errnoMessage("cannot make a scratch directory", pattern, errno));
    }
    ~ScratchDirectory() {
        ::nftw(path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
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
        throw ArchiverError(MZ_ERROR_TOO_MANY_FILES, "a cabinet holds at most 65535 members; " + std::to_string(plan.size()) + " were given");
    uint64_t total = 0;
    uint64_t names = 0;
    for (const Planned &item : plan) {
        if (item.size > kMaxFolderBytes)
            throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, item.displaySource + " is larger than a cabinet can hold (2 GiB less 32 KiB)");
        total += item.size;
        names += item.storedName.size() + 1;
    }
    if (total > kMaxFolderBytes)
        throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the members total " + std::to_string(total) +
                                             " bytes; a cabinet folder holds at most 2147450880");
    if (method == Method::Stored) {
        const uint64_t blocks = (total + kBlockSize - 1) / kBlockSize;
        const uint64_t size = 36 + 8 + 16 * plan.size() + names + 8 * blocks + total;
        if (size > kMaxCabinetBytes) throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the stored cabinet would pass 2 GiB");
    }
}

[[noreturn]] void throwGError(const GError *error, const std::string &context) {
    const std::string message = context + ": " + (error ? error->message : "unknown error");
    if (error && error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_CANCELLED) throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped while writing the cabinet");
        if (error->code == G_IO_ERROR_NO_SPACE) throw ArchiverError(MZ_ERROR_DISK_SPACE, message);
        if (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_PERMISSION_DENIED ||
            error->code == G_IO_ERROR_IS_DIRECTORY)
            throw ArchiverError(MZ_ERROR_FILE_OPEN, message);
    }
    throw ArchiverError(MZ_ERROR_CANNOT_WRITE, message);
}

// Carries the progress callback and the cancellation into libgcab's per-file callback and
// into the stream it writes through.
struct WriteContext {
    const PackOptions *options;
    std::map<const GCabFile *, const Planned *> planned;
    GCancellable *cancellable;
    bool stopped = false;
    const Planned *current = nullptr;  // the file libgcab is reading
    uint64_t blocksOfCurrent = 0;      // data blocks written since it began
};

// Sends one event; false, and every later read and write failing, when the owner says stop.
bool sendProgress(WriteContext &context, const ProgressEvent &event) {
    bool goOn = false;
    try {
        goOn = context.options->progress(event);
    } catch (...) {
        goOn = false;
    }
    if (!goOn) {
        // libgcab reads and writes through the cancellable: the next call fails and the write ends.
        context.stopped = true;
        g_cancellable_cancel(context.cancellable);
    }
    return goOn;
}

ProgressEvent eventFor(const Planned &item, Stage stage) {
    ProgressEvent event;
    event.stage = stage;
    event.source = item.displaySource;
    event.destination = item.storedName;
    event.size = item.size;
    return event;
}

gboolean onFile(GCabFile *file, gpointer data) {
    auto *context = static_cast<WriteContext *>(data);
    if (!context->options->progress || context->stopped) return TRUE;
    const auto found = context->planned.find(file);
    if (found == context->planned.end()) return TRUE;
    const Planned &item = *found->second;
    context->current = &item;
    context->blocksOfCurrent = 0;
    sendProgress(*context, eventFor(item, item.carriedOver ? Stage::Copy : Stage::Begin));
    return TRUE;
}

// Reports how far the current file has got every this many data blocks (1 MiB of input).
constexpr uint64_t kBlocksPerReport = 32;

// libgcab writes each data block's 8-byte header in small pieces and then the block's data
// in one write, one block for every 32 KiB read: a write of more than 8 bytes is a block.
bool onWrite(WriteContext &context, gsize count) {
    if (context.stopped) return false;
    if (count <= 8 || !context.current || !context.options->progress) return true;
    if (++context.blocksOfCurrent % kBlocksPerReport != 0) return true;
    ProgressEvent event = eventFor(*context.current, Stage::InProcess);
    event.done = std::min<uint64_t>(event.size, context.blocksOfCurrent * kBlockSize);
    return sendProgress(context, event);
}

}  // namespace

PackResult packCabinet(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options) {
    if (options.method != Method::MsZip && options.method != Method::Stored)
        throw ArchiverError(MZ_ERROR_METHOD, std::string("cannot write ") + methodName(options.method) + " cabinets");
    PackResult result;

    struct stat archiveInfo {};
    const bool archiveExists = ::stat(archive.c_str(), &archiveInfo) == 0;

    // New files, last entry of a name winning.
    std::vector<Planned> fresh;
    std::map<std::string, std::size_t> freshByName;
    for (const PackEntry &entry : entries) {
        struct stat info {};
        if (::stat(entry.source.c_str(), &info) != 0)
            throw ArchiverError(errno == ENOENT ? MZ_ERROR_NOT_EXIST : MZ_ERROR_FILE_OPEN,
                                plugin::errnoMessage("cannot read", entry.source, errno));
        if (!S_ISREG(info.st_mode)) throw ArchiverError(MZ_ERROR_FILE_OPEN, "not a regular file: " + entry.source);
        if (archiveExists && info.st_dev == archiveInfo.st_dev && info.st_ino == archiveInfo.st_ino) {
            result.skipped.push_back(entry.source);
            continue;
        }
        Planned item;
        item.storedName = encodeMemberName(entry.name);
        item.source = entry.source;
        item.displaySource = entry.source;
        item.size = static_cast<uint64_t>(info.st_size);
        const plugin::DosDateTime stamp = plugin::toDosDateTime(info.st_mtime);
        item.dosDate = stamp.date;
        item.dosTime = stamp.time;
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
            } catch (const ArchiverError &) {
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

    // The temporary cabinet, renamed over the archive only when complete.
    plugin::AtomicFile output(archive);

    // libgcab packs from files: carry old members over by decoding them into a scratch
    // directory beside the archive (libgcab cannot copy compressed data between cabinets).
    std::unique_ptr<ScratchDirectory> scratch;
    if (old && result.kept > 0) {
        scratch = std::make_unique<ScratchDirectory>(plugin::directoryOf(output.tempPath()) + "/.mizuru-cab-XXXXXX");
        plugin::Destination scratchDestination(scratch->path());
        for (std::size_t k = 0; k < plan.size(); ++k) {
            if (!plan[k].carriedOver) continue;
            const std::string name = std::to_string(k);
            plan[k].source = scratch->path() + "/" + name;
            plugin::ExtractedFile file = scratchDestination.createFile(name);
            decodeToFile(*old, oldIndexOf[k], file, nullptr, nullptr);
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
        if (!gcab_folder_add_file(folder.p, file->p, FALSE, nullptr, &error.p))
            throwGError(error.p, "cannot add " + item.displaySource);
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

    output.closeDescriptor();  // libgcab writes through a GIO stream of its own
    {
        GObjectPtr<GFile> target(g_file_new_for_path(output.tempPath().c_str()));
        GErrorPtr error;
        GObjectPtr<GFileIOStream> stream(g_file_open_readwrite(target.p, nullptr, &error.p));
        if (!stream.p) throwGError(error.p, "cannot open " + output.tempPath());
        // Unbuffered on purpose: libgcab does not retry short writes, which a buffered stream
        // makes when its buffer fills (measured: blocks went missing from large cabinets).
        GObjectPtr<GOutputStream> out(newObservedStream(g_io_stream_get_output_stream(G_IO_STREAM(stream.p)),
                                                        [&context](gsize count) { return onWrite(context, count); }));
        if (!gcab_cabinet_write_simple(cabinet.p, out.p, onFile, &context, cancellable.p, &error.p)) {
            if (context.stopped) throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped while writing the cabinet");
            throwGError(error.p, "cannot write " + archive);
        }
        if (!g_io_stream_close(G_IO_STREAM(stream.p), nullptr, &error.p)) throwGError(error.p, "cannot write " + archive);
    }
    if (context.stopped) throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped while writing the cabinet");

    struct stat written {};
    if (::stat(output.tempPath().c_str(), &written) != 0)
        throw ArchiverError(MZ_ERROR_CANNOT_READ, plugin::errnoMessage("cannot read back", output.tempPath(), errno));
    if (static_cast<uint64_t>(written.st_size) > kMaxCabinetBytes)
        throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the cabinet would pass 2 GiB");
    output.commit();
    return result;
}

}  // namespace mizuru::cab
