// Extracting, extracting into memory, listing, checking, and the stub operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipArchive.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip/ZipLayout.h"
#include "plugins/zip/ZipNames.h"

namespace mizuru::zip {

using namespace detail;

namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;
constexpr uint64_t kMaxLinkTarget = 4096;
constexpr uint32_t kDosReadOnly = 0x01;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

class MemberReader {
public:
    MemberReader(zip_t *za, const MemberInfo &m) : file_(zip_fopen_index(za, m.index, 0)) {
        if (file_ == nullptr) ThrowZipError(zip_get_error(za), "cannot read " + m.name);
    }
    ~MemberReader() {
        if (file_ != nullptr) zip_fclose(file_);
    }
    // Bytes read into buffer; 0 at the end, after the checksum was verified.
    size_t Read(void *buffer, size_t size, const std::string &name) {
        zip_int64_t n = zip_fread(file_, buffer, size);
        if (n < 0) ThrowZipError(zip_file_get_error(file_), "cannot extract " + name);
        return static_cast<size_t>(n);
    }

private:
    zip_file_t *file_;
};

struct DirectoryStamp {
    std::vector<std::string> components;
    time_t mtime;
    mode_t mode;
};

struct PendingLink {
    std::vector<std::string> components;
    std::string target;
    const MemberInfo *member;
};

mode_t ModeOf(const MemberInfo &m, bool directory) {
    if (m.hostSystem == 3 && m.unixMode() != 0) return static_cast<mode_t>(m.unixMode() & 0777);
    if (directory) return 0755;
    return (m.externalAttributes & kDosReadOnly) ? 0444 : 0644;
}

// The extraction directory, walked component by component without following symbolic links,
// so that nothing is ever written through a link, whether in the archive or already on disk.
class Destination {
public:
    explicit Destination(const std::string &root) : root_(root) {
        std::string partial;
        for (size_t pos = 0; pos != std::string::npos;) {
            size_t next = root.find('/', pos + 1);
            partial = root.substr(0, next);
            if (!partial.empty()) mkdir(partial.c_str(), 0755);
            pos = next;
        }
        rootFd_ = Fd(open(root.empty() ? "." : root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        if (rootFd_.get() < 0) {
            throw ZipError(MZ_ERROR_MAKEDIRECTORY, "cannot open the destination " + root + ": " + std::strerror(errno));
        }
    }

    const std::string &root() const { return root_; }

    // Opens the directory made of components[0, count), creating what is missing. Returns a
    // negative fd and sets `problem` when a component is a link or not a directory.
    Fd OpenDirectory(const std::vector<std::string> &components, size_t count, int32_t &problem) {
        Fd current(dup(rootFd_.get()));
        for (size_t i = 0; i < count; ++i) {
            if (mkdirat(current.get(), components[i].c_str(), 0755) != 0 && errno != EEXIST) {
                problem = MZ_ERROR_MAKEDIRECTORY;
                return Fd();
            }
            Fd next(openat(current.get(), components[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
            if (next.get() < 0) {
                struct stat st {};
                bool link = fstatat(current.get(), components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
                problem = link ? MZ_ERROR_UNSAFE_PATH : MZ_ERROR_MAKEDIRECTORY;
                return Fd();
            }
            current = std::move(next);
        }
        return current;
    }

    std::string PathOf(const std::vector<std::string> &components) const {
        std::string path = root_;
        for (const auto &c : components) path += (path.empty() || path.back() == '/' ? "" : "/") + c;
        return path;
    }

private:
    std::string root_;
    Fd rootFd_;
};

// True when a link at `components` pointing to `target` resolves inside the destination. Only
// leading ".." parts are allowed: they climb real directories (the walk refused links), so
// reading them lexically is exact.
bool LinkStaysInside(const std::vector<std::string> &components, const std::string &target) {
    if (target.empty() || target[0] == '/') return false;
    int depth = static_cast<int>(components.size()) - 1;
    bool leading = true;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (!leading || --depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            leading = false;
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

bool IsAllZero(const char *data, size_t size) {
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

std::string TempName(const std::string &name) {
    static std::mt19937 random(std::random_device{}());
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    std::string base = name.size() > 200 ? name.substr(0, 200) : name;
    return "." + base + ".mizuru-" + suffix;
}

class Extractor {
public:
    Extractor(Archive &zip, const std::string &destination, const ExtractOptions &options, const ProgressFn &progress)
        : zip_(zip), dest_(destination), options_(options), progress_(progress), buffer_(kBufferSize) {}

    OperationResult Run(const MemberFilter &filter) {
        Send(ProgressStage::Open, ProgressEvent{});
        for (const auto &m : zip_.members()) {
            if (filter && !filter(m)) continue;
            ExtractMember(m);
        }
        for (const auto &link : links_) CreateLink(link);
        // Deepest first, so that setting a directory's time is not undone by its children.
        std::sort(stamps_.begin(), stamps_.end(),
                  [](const auto &a, const auto &b) { return a.components.size() > b.components.size(); });
        for (const auto &d : stamps_) StampDirectory(d);
        ProgressEvent end;
        end.destination = dest_.root();
        Send(ProgressStage::End, end);
        if (result_.processed == 0 && result_.code == 0) result_.note(MZ_WARNING_NOTHING_DONE, "no member matched");
        return result_;
    }

private:
    void Send(ProgressStage stage, ProgressEvent event) {
        if (!progress_) return;
        event.stage = stage;
        if (!progress_(event)) throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled");
    }

    ProgressEvent EventFor(const MemberInfo &m, const std::string &path) const {
        ProgressEvent e;
        e.source = m.name;
        e.destination = path;
        e.size = m.size;
        e.compressedSize = m.compressedSize;
        e.crc = m.crc;
        e.mtime = m.mtime;
        e.hostSystem = m.hostSystem;
        e.externalAttributes = m.externalAttributes;
        return e;
    }

    void ExtractMember(const MemberInfo &m) {
        if (!m.nameConverted) result_.note(MZ_WARNING_NAME_CONVERSION, "name kept as read: " + m.name);
        auto parts = SafeComponents(m.name, m.hostSystem);
        if (!parts) {
            result_.note(MZ_ERROR_UNSAFE_PATH, "refused, it would leave the destination: " + m.name);
            return;
        }
        if (parts->empty()) return;
        if (m.isDirectory) {
            if (options_.junkPaths) return;
            int32_t problem = 0;
            Fd dir = dest_.OpenDirectory(*parts, parts->size(), problem);
            if (dir.get() < 0) return Refuse(problem, m.name);
            stamps_.push_back({*parts, m.mtime, ModeOf(m, true)});
            ++result_.processed;
            return;
        }
        if (options_.junkPaths) parts->erase(parts->begin(), parts->end() - 1);
        if (m.isSymlink) {
            ReadLink(m, *parts);
            return;
        }
        int32_t problem = 0;
        Fd dir = dest_.OpenDirectory(*parts, parts->size() - 1, problem);
        if (dir.get() < 0) return Refuse(problem, m.name);
        const std::string &leaf = parts->back();
        std::string path = dest_.PathOf(*parts);
        if (!MayReplace(dir.get(), leaf, path)) return;

        Send(ProgressStage::Begin, EventFor(m, path));
        std::string temp = TempName(leaf);
        Fd out(openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) return Refuse(MZ_ERROR_FILE_OPEN, path + ": " + std::strerror(errno));
        try {
            CopyData(m, out.get(), path);
        } catch (const ZipError &e) {
            unlinkat(dir.get(), temp.c_str(), 0);
            if (e.code() == MZ_ERROR_USER_CANCEL || e.code() == MZ_ERROR_DISK_SPACE) throw;
            result_.note(e.code(), e.what());
            return;
        }
        fchmod(out.get(), ModeOf(m, false));
        struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
        futimens(out.get(), times);
        if (renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) != 0) {
            unlinkat(dir.get(), temp.c_str(), 0);
            return Refuse(MZ_ERROR_CANNOT_WRITE, path + ": " + std::strerror(errno));
        }
        result_.messages.push_back("extracted: " + m.name);
        ++result_.processed;
    }

    void CopyData(const MemberInfo &m, int out, const std::string &path) {
        MemberReader reader(zip_.handle(), m);
        auto event = EventFor(m, path);
        uint64_t lastReported = 0;
        bool endsInHole = false;
        while (size_t n = reader.Read(buffer_.data(), buffer_.size(), m.name)) {
            // Runs of zeros become holes: a sparse file packed elsewhere stays sparse here.
            endsInHole = IsAllZero(buffer_.data(), n) && lseek(out, static_cast<off_t>(n), SEEK_CUR) >= 0;
            if (!endsInHole) WriteAll(out, buffer_.data(), n, path);
            event.done += n;
            if (event.done - lastReported >= kProgressStep) {
                lastReported = event.done;
                Send(ProgressStage::InProcess, event);
            }
        }
        if (endsInHole && ftruncate(out, static_cast<off_t>(event.done)) != 0) {
            throw ZipError(MZ_ERROR_CANNOT_WRITE, "cannot write " + path + ": " + std::strerror(errno));
        }
    }

    static void WriteAll(int out, const char *data, size_t size, const std::string &path) {
        for (size_t written = 0; written < size;) {
            ssize_t w = write(out, data + written, size - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                throw ZipError(errno == ENOSPC ? MZ_ERROR_DISK_SPACE : MZ_ERROR_CANNOT_WRITE,
                               "cannot write " + path + ": " + std::strerror(errno));
            }
            written += static_cast<size_t>(w);
        }
    }

    // Whether the file at leaf may be written: it does not exist, or overwriting is allowed
    // and it is not a directory.
    bool MayReplace(int dir, const std::string &leaf, const std::string &path) {
        struct stat st {};
        if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (S_ISDIR(st.st_mode)) {
            Refuse(MZ_ERROR_CANNOT_WRITE, "a directory stands where a file goes: " + path);
            return false;
        }
        if (options_.overwrite == Overwrite::Never) {
            result_.note(MZ_ERROR_ALREADY_EXIST, "exists, not replaced: " + path);
            return false;
        }
        return true;
    }

    void Refuse(int32_t code, const std::string &what) {
        result_.note(code, code == MZ_ERROR_UNSAFE_PATH ? "refused, it would write through a link: " + what
                                                        : "cannot extract " + what);
    }

    void ReadLink(const MemberInfo &m, const std::vector<std::string> &parts) {
        if (m.size > kMaxLinkTarget) return Refuse(MZ_ERROR_UNSAFE_PATH, m.name);
        std::string target;
        MemberReader reader(zip_.handle(), m);
        char chunk[512];
        while (size_t n = reader.Read(chunk, sizeof chunk, m.name)) {
            target.append(chunk, n);
            if (target.size() > kMaxLinkTarget) return Refuse(MZ_ERROR_UNSAFE_PATH, m.name);
        }
        links_.push_back({parts, target, &m});
    }

    void CreateLink(const PendingLink &link) {
        const MemberInfo &m = *link.member;
        std::string path = dest_.PathOf(link.components);
        if (!LinkStaysInside(link.components, link.target)) {
            result_.note(MZ_ERROR_UNSAFE_PATH, "refused link pointing outside the destination: " + m.name + " -> " + link.target);
            return;
        }
        int32_t problem = 0;
        Fd dir = dest_.OpenDirectory(link.components, link.components.size() - 1, problem);
        if (dir.get() < 0) return Refuse(problem, m.name);
        const std::string &leaf = link.components.back();
        if (!MayReplace(dir.get(), leaf, path)) return;
        unlinkat(dir.get(), leaf.c_str(), 0);
        if (symlinkat(link.target.c_str(), dir.get(), leaf.c_str()) != 0) {
            return Refuse(MZ_ERROR_CANNOT_WRITE, path + ": " + std::strerror(errno));
        }
        result_.messages.push_back("extracted: " + m.name);
        ++result_.processed;
    }

    void StampDirectory(const DirectoryStamp &d) {
        int32_t problem = 0;
        Fd dir = dest_.OpenDirectory(d.components, d.components.size(), problem);
        if (dir.get() < 0) return;
        fchmod(dir.get(), d.mode | S_IRWXU);
        struct timespec times[2] = {{d.mtime, 0}, {d.mtime, 0}};
        futimens(dir.get(), times);
    }

    Archive &zip_;
    Destination dest_;
    ExtractOptions options_;
    const ProgressFn &progress_;
    std::vector<char> buffer_;
    OperationResult result_;
    std::vector<PendingLink> links_;
    std::vector<DirectoryStamp> stamps_;
};

}  // namespace

OperationResult Extract(const std::string &archive, const std::string &destination, const ExtractOptions &options,
                        const MemberFilter &filter, const ProgressFn &progress) {
    Archive zip(archive, OpenFor::Reading);
    return Extractor(zip, destination, options, progress).Run(filter);
}

uint64_t ExtractToMemory(const std::string &archive, const MemberFilter &filter, void *buffer, uint64_t size,
                         const ProgressFn &progress) {
    Archive zip(archive, OpenFor::Reading);
    for (const auto &m : zip.members()) {
        if (m.isDirectory || (filter && !filter(m))) continue;
        if (progress) {
            ProgressEvent e;
            e.stage = ProgressStage::Begin;
            e.source = m.name;
            e.size = m.size;
            if (!progress(e)) throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled");
        }
        MemberReader reader(zip.handle(), m);
        auto *out = static_cast<char *>(buffer);
        uint64_t written = 0;
        while (written < size) {
            size_t n = reader.Read(out + written, static_cast<size_t>(std::min<uint64_t>(size - written, kBufferSize)), m.name);
            if (n == 0) return written;
            written += n;
        }
        // The buffer is full: either the member ends here (the next read checks its CRC) or it is too big.
        char probe[1];
        if (reader.Read(probe, 1, m.name) == 0) return written;
        throw ZipError(MZ_ERROR_BUFFER_TOO_SMALL, m.name + " is larger than the buffer of " + std::to_string(size) + " bytes");
    }
    throw ZipError(MZ_ERROR_NOT_FIND_FILE, "no such member in " + archive);
}

std::vector<MemberInfo> List(const std::string &archive) {
    Archive zip(archive, OpenFor::Reading);
    return zip.members();
}

void Check(const std::string &archive, CheckDepth depth) {
    // libzip's own consistency check refuses valid archives whose local headers differ from
    // the central ones in harmless fields (bsdtar's "version needed"); compare what matters.
    Archive zip(archive, OpenFor::Reading);
    auto where = LocateCentralDirectory(archive);
    if (!where) throw ZipError(MZ_ERROR_HEADER_BROKEN, "the end records of " + archive + " do not add up");
    VerifyLocalHeaders(archive, *where);
    if (depth != CheckDepth::FullCrc) return;
    std::vector<char> buffer(kBufferSize);
    for (const auto &m : zip.members()) {
        if (m.isDirectory) continue;
        MemberReader reader(zip.handle(), m);
        while (reader.Read(buffer.data(), buffer.size(), m.name) != 0) {
        }
    }
}

int64_t AdjustOffsets(const std::string &archive) {
    auto where = LocateCentralDirectory(archive);
    if (!where) throw ZipError(MZ_ERROR_NOT_ARC_FILE, "no ZIP archive found in " + archive);
    if (where->shift == 0) return 0;
    RewriteOffsets(archive, *where, 0);
    return where->shift;
}

int64_t RemoveStub(const std::string &archive) {
    auto where = LocateCentralDirectory(archive);
    if (!where) throw ZipError(MZ_ERROR_NOT_ARC_FILE, "no ZIP archive found in " + archive);
    uint64_t first = FirstLocalHeader(archive, *where);
    if (first == 0) return 0;
    RewriteOffsets(archive, *where, first);
    return static_cast<int64_t>(first);
}

}  // namespace mizuru::zip
