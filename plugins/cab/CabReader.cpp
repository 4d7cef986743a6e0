#include "plugins/cab/CabReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <mspack.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "plugins/cab/CabFolderReader.h"
#include "plugins/cab/CabNames.h"
#include "plugins/common/ExecutableStub.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::cab {
namespace {

// libmspack reaches files only through an mspack_system. Ours reads the cabinet with plain
// descriptors and sends every file that libmspack "writes" to the current ByteSink, so the
// decoded bytes never touch a path that libmspack chose.
struct SinkSystem {
    mspack_system base;
    ByteSink *sink = nullptr;
    bool sinkStopped = false;
    char lastMessage[256] = {};
};

struct Handle {
    int fd = -1;                  // reading: the cabinet
    SinkSystem *owner = nullptr;  // writing: the system whose sink receives the bytes
};

// libmspack may hand back a handle it has already closed and forgotten: when a data block says
// the folder goes on in a next cabinet that is not there, it closes the cabinet, keeps null as
// its handle, and a later member of that folder reads through it. Every callback refuses null.
Handle *handleOf(mspack_file *file) { return reinterpret_cast<Handle *>(file); }

mspack_file *sysOpen(mspack_system *self, const char *filename, int mode) {
    auto *system = reinterpret_cast<SinkSystem *>(self);
    auto *handle = new (std::nothrow) Handle;
    if (!handle) return nullptr;
    if (mode == MSPACK_SYS_OPEN_READ) {
        handle->fd = ::open(filename, O_RDONLY | O_CLOEXEC);
        if (handle->fd < 0) {
            delete handle;
            return nullptr;
        }
    } else if (mode == MSPACK_SYS_OPEN_WRITE && system->sink) {
        handle->owner = system;
    } else {
        delete handle;
        return nullptr;
    }
    return reinterpret_cast<mspack_file *>(handle);
}

void sysClose(mspack_file *file) {
    Handle *handle = handleOf(file);
    if (!handle) return;
    if (handle->fd >= 0) ::close(handle->fd);
    delete handle;
}

int sysRead(mspack_file *file, void *buffer, int bytes) {
    Handle *handle = handleOf(file);
    if (!handle || handle->fd < 0 || bytes < 0) return -1;
    for (;;) {
        const ssize_t got = ::read(handle->fd, buffer, static_cast<std::size_t>(bytes));
        if (got >= 0) return static_cast<int>(got);
        if (errno != EINTR) return -1;
    }
}

int sysWrite(mspack_file *file, void *buffer, int bytes) {
    Handle *handle = handleOf(file);
    if (!handle || !handle->owner || bytes < 0) return -1;
    SinkSystem *system = handle->owner;
    if (!system->sink->write(buffer, static_cast<std::size_t>(bytes))) {
        system->sinkStopped = true;
        return -1;
    }
    return bytes;
}

int sysSeek(mspack_file *file, off_t offset, int mode) {
    Handle *handle = handleOf(file);
    if (!handle || handle->fd < 0) return -1;
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return ::lseek(handle->fd, offset, whence) < 0 ? -1 : 0;
}

off_t sysTell(mspack_file *file) {
    Handle *handle = handleOf(file);
    return !handle || handle->fd < 0 ? -1 : ::lseek(handle->fd, 0, SEEK_CUR);
}

// libmspack reports oddities it works around here; keep the last for error messages.
thread_local SinkSystem *messageTarget = nullptr;  // set while a libmspack call runs
void sysMessage(mspack_file *, const char *format, ...) {
    if (!messageTarget) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(messageTarget->lastMessage, sizeof messageTarget->lastMessage, format, args);
    va_end(args);
}

void *sysAlloc(mspack_system *, size_t bytes) { return std::malloc(bytes); }
void sysFree(void *pointer) { std::free(pointer); }
void sysCopy(void *source, void *destination, size_t bytes) { std::memmove(destination, source, bytes); }

// A marker passed to libmspack as the "output file name"; sysOpen ignores it.
constexpr const char *kSinkName = "(member)";

// Whether the window size a folder declares is one its method has. libmspack answers any other
// as "out of memory" (its decoder does not come into being), which is no way to name a broken
// header.
bool windowIsValid(int compType) {
    const int bits = (compType >> 8) & 0x1F;
    switch (MSCABD_COMP_METHOD(compType)) {
        case MSCAB_COMP_QUANTUM: return bits >= 10 && bits <= 21;
        case MSCAB_COMP_LZX: return bits >= 15 && bits <= 21;
        default: return true;
    }
}

Method methodOf(int compType) {
    switch (MSCABD_COMP_METHOD(compType)) {
        case MSCAB_COMP_NONE: return Method::Stored;
        case MSCAB_COMP_MSZIP: return Method::MsZip;
        case MSCAB_COMP_QUANTUM: return Method::Quantum;
        case MSCAB_COMP_LZX: return Method::Lzx;
        default: return Method::Unknown;
    }
}

// The file a cabinet's header names as the one before or after it in its set, looked for as
// cabextract looks: in the cabinet's own directory, by that name, else by the first entry that
// matches it case-insensitively (sets made on Windows name "DISK2.CAB" what lies here as
// disk2.cab). A name with a directory in it, or one of dots alone, is not looked for: a header
// must not lead the reader out of that directory. Empty when not found.
std::string findCabinetOfSet(const std::string &beside, const char *name) {
    if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return {};
    const std::string directory = plugin::directoryOf(beside);
    struct stat info {};
    std::string found = plugin::joinPath(directory, name);
    if (::stat(found.c_str(), &info) != 0) {
        found.clear();
        if (DIR *listing = ::opendir(directory.c_str())) {
            while (const dirent *entry = ::readdir(listing)) {
                if (::strcasecmp(entry->d_name, name) == 0) {
                    found = plugin::joinPath(directory, entry->d_name);
                    break;
                }
            }
            ::closedir(listing);
        }
        if (found.empty() || ::stat(found.c_str(), &info) != 0) return {};
    }
    return S_ISREG(info.st_mode) ? found : std::string();
}

}  // namespace

struct Cabinet::Impl {
    std::string path;
    plugin::UniqueFd fd;  // the cabinet, for the framing and our own folder reader
    SinkSystem system{};
    mscab_decompressor *decompressor = nullptr;
    mscabd_cabinet *cabinet = nullptr;
    std::vector<mscabd_file *> files;
    std::vector<std::size_t> folderOf;  // each member's folder (index into layout.folders), SIZE_MAX if none
    std::vector<Member> members;
    CabLayout layout;
    uint64_t fileSize = 0;
    // The other cabinets of its set that were joined to it (libmspack reads them by these
    // names, so their addresses stay put), and the names of those that were not found.
    std::deque<std::string> setFiles;
    std::vector<std::string> setMissing;
    // The folder our own reader decodes, and which one (SIZE_MAX: none).
    std::unique_ptr<FolderReader> folderReader;
    std::size_t readerFolder = SIZE_MAX;

    ~Impl() {
        folderReader.reset();
        if (decompressor) {
            if (cabinet) decompressor->close(decompressor, cabinet);
            mspack_destroy_cab_decompressor(decompressor);
        }
    }

    std::string detail() const {
        return system.lastMessage[0] ? std::string(" (") + system.lastMessage + ")" : std::string();
    }

    // Opens the file and tells a cabinet (or an executable that may hold one) from the rest.
    // Returns whether it begins with an executable stub.
    bool openFile() {
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path + ": " + std::strerror(errno));
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "not a regular file: " + path);
        fileSize = static_cast<uint64_t>(info.st_size);
        char magic[4] = {};
        const ssize_t got = ::pread(fd.get(), magic, sizeof magic, 0);
        const bool stub =
            got > 0 && plugin::programKindOf(magic, static_cast<std::size_t>(got)) != plugin::ProgramKind::None;
        if (!stub && (got != 4 || std::memcmp(magic, "MSCF", 4) != 0))
            throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a cabinet: " + path);
        return stub;
    }

    // Has libmspack read the headers (searching an executable for its cabinet).
    void openWithLibmspack(bool stub) {
        system.base = mspack_system{sysOpen,    sysClose, sysRead, sysWrite, sysSeek, sysTell,
                                    sysMessage, sysAlloc, sysFree, sysCopy,  nullptr};
        decompressor = mspack_create_cab_decompressor(&system.base);
        if (!decompressor) throw std::bad_alloc();
        decompressor->set_param(decompressor, MSCABD_PARAM_DECOMPBUF, 65536);
        messageTarget = &system;
        // libmspack keeps the name pointer for later reads: give it the copy this object owns.
        cabinet =
            stub ? decompressor->search(decompressor, path.c_str()) : decompressor->open(decompressor, path.c_str());
        const int openError = decompressor->last_error(decompressor);
        messageTarget = nullptr;
        if (cabinet) return;
        switch (openError) {
            case MSPACK_ERR_OK:
            case MSPACK_ERR_SIGNATURE: throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a cabinet: " + path);
            case MSPACK_ERR_OPEN: throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path);
            case MSPACK_ERR_NOMEMORY: throw std::bad_alloc();
            case MSPACK_ERR_READ:
                throw ArchiverError(MZ_ERROR_EOF, "cabinet ends inside its headers: " + path + detail());
            default: throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "cabinet headers are broken: " + path + detail());
        }
    }

    bool inSet() const { return (cabinet->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) != 0; }

    // Joins the cabinets before and after this one in its set, so that the members are those of
    // the whole set and a folder goes on from one file into the next, as cabextract reads a set
    // from any of its cabinets. A cabinet that is not found, or is one already joined (a header
    // naming itself or an earlier one), ends the chain in that direction; the members that
    // continue there fail when they are decoded.
    void joinSet() {
        if (!inSet()) return;
        struct stat info {};
        std::set<std::pair<dev_t, ino_t>> joined;
        if (::fstat(fd.get(), &info) == 0) joined.insert({info.st_dev, info.st_ino});
        auto open = [&](const char *name) -> mscabd_cabinet * {
            const std::string found = findCabinetOfSet(path, name);
            if (found.empty() || ::stat(found.c_str(), &info) != 0 ||
                !joined.insert({info.st_dev, info.st_ino}).second) {
                setMissing.push_back(name ? name : "");
                return nullptr;
            }
            setFiles.push_back(found);
            mscabd_cabinet *other = decompressor->open(decompressor, setFiles.back().c_str());
            if (!other) setMissing.push_back(name);
            return other;
        };
        messageTarget = &system;
        for (mscabd_cabinet *cab = cabinet; cab->flags & MSCAB_HDR_PREVCAB; cab = cab->prevcab) {
            mscabd_cabinet *other = open(cab->prevname);
            if (!other) break;
            if (decompressor->prepend(decompressor, cab, other) != MSPACK_ERR_OK) {
                decompressor->close(decompressor, other);
                setMissing.push_back(cab->prevname);
                break;
            }
        }
        for (mscabd_cabinet *cab = cabinet; cab->flags & MSCAB_HDR_NEXTCAB; cab = cab->nextcab) {
            mscabd_cabinet *other = open(cab->nextname);
            if (!other) break;
            if (decompressor->append(decompressor, cab, other) != MSPACK_ERR_OK) {
                decompressor->close(decompressor, other);
                setMissing.push_back(cab->nextname);
                break;
            }
        }
        messageTarget = nullptr;
    }

    // What a member continuing in another cabinet of the set was missing, for its error.
    std::string setProblem() const {
        if (setMissing.empty()) return "continues in another cabinet of its set, which is not read";
        return "continues in another cabinet of its set: " + setMissing.front() +
               " was not found beside it (or is no cabinet of the set)";
    }

    // Reads the framing: it gives the packed sizes, and the data blocks our own reader walks.
    void readFraming() {
        const uint64_t base = static_cast<uint64_t>(cabinet->base_offset);
        try {
            layout = readLayout(fd.get(), base, fileSize, true);
        } catch (const ArchiverError &) {
            // Damaged data area: the members can still be listed, their packed sizes are unknown.
            try {
                layout = readLayout(fd.get(), base, fileSize, false);
            } catch (const ArchiverError &) {
                layout = CabLayout{};
            }
        }
    }

    // The packed and unpacked bytes of every cabinet of a set: a member's packed size is its
    // share of them (its folder's framing lies in several files).
    std::pair<uint64_t, uint64_t> setBytes() const {
        uint64_t packed = 0;
        uint64_t unpacked = 0;
        auto add = [&](const CabLayout &framing) {
            for (const FolderLayout &folder : framing.folders) {
                packed += folder.packedBytes;
                unpacked += folder.unpackedBytes;
            }
        };
        add(layout);
        for (const std::string &other : setFiles) {
            plugin::UniqueFd file(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat info {};
            if (!file || ::fstat(file.get(), &info) != 0) continue;
            try {
                add(readLayout(file.get(), 0, static_cast<uint64_t>(info.st_size), true));
            } catch (const ArchiverError &) {
                // A damaged cabinet of the set adds nothing to the estimate.
            }
        }
        return {packed, unpacked};
    }

    void readMembers() {
        std::map<const mscabd_folder *, std::size_t> folderIndex;
        std::size_t index = 0;
        // In a set the folders are those of several cabinets: none is this cabinet's alone.
        if (!inSet()) {
            for (const mscabd_folder *folder = cabinet->folders; folder; folder = folder->next)
                folderIndex[folder] = index++;
        }
        const auto [setPacked, setUnpacked] = inSet() ? setBytes() : std::pair<uint64_t, uint64_t>{};
        for (mscabd_file *file = cabinet->files; file; file = file->next) {
            Member member;
            member.storedName = file->filename ? file->filename : "";
            const DecodedName decoded =
                decodeStoredName(member.storedName, (file->attribs & MSCAB_ATTRIB_UTF_NAME) != 0);
            member.name = decoded.utf8;
            member.nameConverted = decoded.converted;
            member.size = file->length;
            member.attributes = static_cast<uint16_t>(file->attribs);
            member.dosDate = static_cast<uint16_t>(((file->date_y - 1980) & 0x7F) << 9 | (file->date_m & 0x0F) << 5 |
                                                   (file->date_d & 0x1F));
            member.dosTime = static_cast<uint16_t>((file->time_h & 0x1F) << 11 | (file->time_m & 0x3F) << 5 |
                                                   ((file->time_s / 2) & 0x1F));
            std::size_t folder = SIZE_MAX;
            if (file->folder) {
                member.method = methodOf(file->folder->comp_type);
                const auto found = folderIndex.find(file->folder);
                if (found != folderIndex.end() && found->second < layout.folders.size()) {
                    folder = found->second;
                    const FolderLayout &framing = layout.folders[folder];
                    if (framing.unpackedBytes > 0)
                        member.compressedSize = static_cast<uint32_t>(
                            static_cast<unsigned __int128>(framing.packedBytes) * file->length / framing.unpackedBytes);
                } else if (setUnpacked > 0) {
                    member.compressedSize =
                        static_cast<uint32_t>(static_cast<unsigned __int128>(setPacked) * file->length / setUnpacked);
                }
            }
            members.push_back(std::move(member));
            files.push_back(file);
            folderOf.push_back(folder);
        }
        decodeMemberNames(members);
    }

    // Whether our own reader decodes the member: a stored or MSZIP folder of this cabinet
    // alone, whose blocks were found inside the cabinet.
    bool readsOwnFolder(std::size_t index) const {
        const std::size_t folder = folderOf[index];
        if (folder == SIZE_MAX || !layout.blocksWalked || (layout.flags & 0x0003) != 0) return false;
        const Method method = members[index].method;
        return (method == Method::Stored || method == Method::MsZip) && files[index]->folder &&
               files[index]->folder->num_blocks == layout.folders[folder].blockCount;
    }

    void decodeOwnFolder(std::size_t index, ByteSink &sink) {
        const std::size_t folder = folderOf[index];
        const uint64_t offset = files[index]->offset;
        // Members are usually asked for in the folder's order; an earlier one starts it over.
        if (!folderReader || readerFolder != folder || folderReader->position() > offset) {
            folderReader.reset();
            folderReader = std::make_unique<FolderReader>(fd.get(), layout, layout.folders[folder]);
            readerFolder = folder;
        }
        try {
            folderReader->copy(offset, members[index].size, sink, members[index].name + " in " + path);
        } catch (...) {
            folderReader.reset();  // its place in the folder is no longer known
            throw;
        }
    }
};

Cabinet::Cabinet(const std::string &path) : impl_(std::make_unique<Impl>()) {
    Impl &d = *impl_;
    d.path = path;
    // The file is checked first: it tells a non-cabinet from a damaged one, and where an
    // embedded cabinet is not at offset 0 libmspack's search finds it.
    const bool stub = d.openFile();
    d.openWithLibmspack(stub);
    d.joinSet();
    d.readFraming();
    d.readMembers();
}

Cabinet::~Cabinet() = default;

const std::string &Cabinet::path() const noexcept { return impl_->path; }
const std::vector<Member> &Cabinet::members() const noexcept { return impl_->members; }
const CabLayout &Cabinet::layout() const noexcept { return impl_->layout; }
bool Cabinet::partOfSet() const noexcept { return impl_->inSet(); }
const std::deque<std::string> &Cabinet::otherCabinetsOfSet() const noexcept { return impl_->setFiles; }
const std::vector<std::string> &Cabinet::cabinetsNotFound() const noexcept { return impl_->setMissing; }

void Cabinet::decode(std::size_t index, ByteSink &sink) {
    Impl &d = *impl_;
    const Member &member = d.members.at(index);
    if (member.method == Method::Unknown)
        throw ArchiverError(MZ_ERROR_METHOD, "unknown compression method in " + d.path + " for " + member.name);
    if (d.readsOwnFolder(index)) {
        d.decodeOwnFolder(index, sink);
        return;
    }
    if (d.files[index]->folder && !windowIsValid(d.files[index]->folder->comp_type))
        throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "the folder of " + member.name + " in " + d.path +
                                                        " declares a window size that its method does not have");
    d.system.sink = &sink;
    d.system.sinkStopped = false;
    d.system.lastMessage[0] = '\0';
    messageTarget = &d.system;
    const int result = d.decompressor->extract(d.decompressor, d.files[index], kSinkName);
    messageTarget = nullptr;
    d.system.sink = nullptr;
    if (result == MSPACK_ERR_OK) return;

    if (sink.error) std::rethrow_exception(sink.error);
    const std::string where = member.name + " in " + d.path;
    const bool inSet = d.inSet();
    const bool cut = d.layout.cabinetSize != 0 && d.fileSize < d.layout.base + d.layout.cabinetSize;
    // libmspack's word for a member of a folder that goes on in a cabinet not joined.
    if (inSet && std::strstr(d.system.lastMessage, "cabinet set is incomplete"))
        throw ArchiverError(MZ_ERROR_FILE_STYLE, where + " " + d.setProblem());
    if (cut && result != MSPACK_ERR_WRITE && result != MSPACK_ERR_NOMEMORY)
        throw ArchiverError(MZ_ERROR_EOF, "cabinet is truncated inside the data of " + where);
    switch (result) {
        case MSPACK_ERR_WRITE:
            if (d.system.sinkStopped) throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped while decoding " + where);
            throw ArchiverError(MZ_ERROR_CANNOT_WRITE, "cannot write " + where);
        case MSPACK_ERR_CHECKSUM: throw ArchiverError(MZ_ERROR_FILE_CRC, "data checksum mismatch in " + where);
        case MSPACK_ERR_DECRUNCH:
            throw ArchiverError(MZ_ERROR_HUFFMAN_CODE, "compressed data is corrupt in " + where + d.detail());
        case MSPACK_ERR_NOMEMORY: throw std::bad_alloc();
        case MSPACK_ERR_READ:
            if (inSet) throw ArchiverError(MZ_ERROR_FILE_STYLE, where + " " + d.setProblem());
            throw ArchiverError(MZ_ERROR_EOF, "cabinet ends inside the data of " + where);
        default:
            if (inSet) throw ArchiverError(MZ_ERROR_FILE_STYLE, where + " " + d.setProblem());
            throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "cannot decode " + where + " (libmspack error " +
                                                            std::to_string(result) + ")" + d.detail());
    }
}

}  // namespace mizuru::cab
