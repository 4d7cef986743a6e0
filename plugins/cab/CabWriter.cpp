#include "plugins/cab/CabWriter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "plugins/cab/CabFormatWriter.h"
#include "plugins/cab/CabNames.h"
#include "plugins/cab/CabReader.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/TemporaryFile.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::cab {
namespace {

// Appends decoded bytes to a scratch file.
class ScratchSink : public ByteSink {
public:
    ScratchSink(int fd, const std::string &shown) : fd_(fd), shown_(shown) {}
    bool write(const void *data, std::size_t length) noexcept override {
        try {
            plugin::writeAll(fd_, data, length, shown_);
            written += length;
            return true;
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }
    uint64_t written = 0;

private:
    int fd_;
    const std::string &shown_;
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

// The files to pack, in the order given, the last entry of a name winning.
struct FreshFiles {
    std::vector<CabinetItem> items;
    std::map<std::string, std::size_t> byName;  // stored name -> index in items
};

FreshFiles listFreshFiles(const std::vector<PackEntry> &entries, const struct stat *archiveInfo, PackResult &result) {
    FreshFiles fresh;
    for (const PackEntry &entry : entries) {
        struct stat info {};
        if (::stat(entry.source.c_str(), &info) != 0)
            throw ArchiverError(errno == ENOENT ? MZ_ERROR_NOT_EXIST : MZ_ERROR_FILE_OPEN,
                                plugin::errnoMessage("cannot read", entry.source, errno));
        if (!S_ISREG(info.st_mode)) throw ArchiverError(MZ_ERROR_FILE_OPEN, "not a regular file: " + entry.source);
        if (archiveInfo && info.st_dev == archiveInfo->st_dev && info.st_ino == archiveInfo->st_ino) {
            result.skipped.push_back(entry.source);
            continue;
        }
        CabinetItem item;
        item.storedName = encodeMemberName(entry.name);
        item.source = entry.source;
        item.displaySource = entry.source;
        item.size = static_cast<uint64_t>(info.st_size);
        const plugin::DosDateTime stamp = plugin::toDosDateTime(info.st_mtime);
        item.dosDate = stamp.date;
        item.dosTime = stamp.time;
        item.attributes = attributesOf(info, item.storedName);
        const auto known = fresh.byName.find(item.storedName);
        if (known != fresh.byName.end()) {
            fresh.items[known->second] = std::move(item);
        } else {
            fresh.byName.emplace(item.storedName, fresh.items.size());
            fresh.items.push_back(std::move(item));
        }
    }
    return fresh;
}

// What goes into the new cabinet: the old cabinet's members in their order, a replaced one
// taking the new file's place, then the other new files.
struct Plan {
    std::vector<CabinetItem> items;
    std::vector<std::size_t> oldIndex;  // for carried-over items; SIZE_MAX for files
};

Plan mergeWithOld(const Cabinet *old, const FreshFiles &fresh, PackResult &result) {
    Plan plan;
    std::vector<bool> used(fresh.items.size(), false);
    const std::vector<Member> none;
    const auto &members = old ? old->members() : none;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &member = members[i];
        std::string key;
        try {
            key = encodeMemberName(member.name);
        } catch (const ArchiverError &) {
            key = member.name;  // a name we would not write: kept as it is, never matched
            for (char &c : key)
                if (c == '/') c = '\\';
        }
        const auto replacing = fresh.byName.find(key);
        if (replacing != fresh.byName.end() && !used[replacing->second]) {
            used[replacing->second] = true;
            plan.items.push_back(fresh.items[replacing->second]);
            plan.oldIndex.push_back(SIZE_MAX);
            result.replaced.push_back(member.name);
            continue;
        }
        CabinetItem item;
        item.storedName = key;
        item.displaySource = member.name;
        item.size = member.size;
        item.dosDate = member.dosDate;
        item.dosTime = member.dosTime;
        item.attributes = static_cast<uint16_t>(member.attributes & ~kAttrUtf8Name);
        item.carriedOver = true;
        plan.items.push_back(std::move(item));
        plan.oldIndex.push_back(i);
        ++result.kept;
    }
    for (std::size_t i = 0; i < fresh.items.size(); ++i) {
        if (used[i]) continue;
        plan.items.push_back(fresh.items[i]);
        plan.oldIndex.push_back(SIZE_MAX);
    }
    for (const CabinetItem &item : plan.items) {
        if (item.carriedOver) continue;
        std::string shown = item.storedName;
        for (char &c : shown)
            if (c == '\\') c = '/';
        result.added.push_back(shown);
    }
    return plan;
}

// The folder and cabinet limits, checked before anything is written.
void checkLimits(const std::vector<CabinetItem> &items, Method method) {
    if (items.size() > kMaxMembers)
        throw ArchiverError(MZ_ERROR_TOO_MANY_FILES,
                            "a cabinet holds at most 65535 members; " + std::to_string(items.size()) + " were given");
    uint64_t total = 0;
    uint64_t names = 0;
    for (const CabinetItem &item : items) {
        if (item.size > kMaxFolderBytes)
            throw ArchiverError(MZ_ERROR_ADD_TO_LARGE,
                                item.displaySource + " is larger than a cabinet can hold (2 GiB less 32 KiB)");
        total += item.size;
        names += item.storedName.size() + 1;
    }
    if (total > kMaxFolderBytes)
        throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the members total " + std::to_string(total) +
                                                       " bytes; a cabinet folder holds at most 2147450880");
    if (method == Method::Stored) {
        const uint64_t blocks = (total + kBlockSize - 1) / kBlockSize;
        const uint64_t size = 36 + 8 + 16 * items.size() + names + 8 * blocks + total;
        if (size > kMaxCabinetBytes) throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the stored cabinet would pass 2 GiB");
    }
}

// The members carried over are decoded one after another into a scratch file without a name
// beside the archive (on its file system, not in memory: they may be large), which nothing of a
// killed run outlives; the writer reads each member's range of it.
plugin::UniqueFd stageKeptMembers(Cabinet &old, Plan &plan, const std::string &besideArchive) {
    const std::string directory = plugin::directoryOf(besideArchive);
    const plugin::UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    plugin::UniqueFd scratch(dirFd ? plugin::openAnonymousFile(dirFd.get()) : -1);
    if (!scratch) throw plugin::fileError(MZ_ERROR_TMP_OPEN, "cannot make a scratch file in", directory, errno);
    const std::string shown = "a scratch file in " + directory;
    ScratchSink sink(scratch.get(), shown);
    for (std::size_t k = 0; k < plan.items.size(); ++k) {
        CabinetItem &item = plan.items[k];
        if (!item.carriedOver) continue;
        item.sourceFd = scratch.get();
        item.sourceOffset = sink.written;
        old.decode(plan.oldIndex[k], sink);
        item.size = sink.written - item.sourceOffset;
    }
    return scratch;
}

}  // namespace

PackResult packCabinet(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options) {
    if (options.method != Method::MsZip && options.method != Method::Stored)
        throw ArchiverError(MZ_ERROR_METHOD, std::string("cannot write ") + methodName(options.method) + " cabinets");
    PackResult result;
    struct stat archiveInfo {};
    const bool archiveExists = ::stat(archive.c_str(), &archiveInfo) == 0;

    const FreshFiles fresh = listFreshFiles(entries, archiveExists ? &archiveInfo : nullptr, result);
    std::unique_ptr<Cabinet> old;
    if (archiveExists) old = std::make_unique<Cabinet>(archive);
    // Packed again, a cabinet of a set would take in the members of the whole set while the
    // other cabinets stay: refused, the set left as it is.
    if (old && old->partOfSet())
        throw ArchiverError(MZ_ERROR_FILE_STYLE, archive +
                                                     " is one cabinet of a set spanning several files: "
                                                     "adding to it is not supported");
    Plan plan = mergeWithOld(old.get(), fresh, result);
    checkLimits(plan.items, options.method);

    // The temporary cabinet, renamed over the archive only when complete.
    plugin::AtomicFile output(archive);
    plugin::UniqueFd scratch;
    if (old && result.kept > 0) scratch = stageKeptMembers(*old, plan, output.tempPath());
    old.reset();

    writeCabinet(output.fd(), output.tempPath(), plan.items, options.method, options.progress);
    // A new cabinet loses nothing if the machine stops before its data reaches the disk; one
    // replacing a cabinet is flushed first, so the rename never leaves an empty file.
    output.commit(archiveExists);
    return result;
}

}  // namespace mizuru::cab
