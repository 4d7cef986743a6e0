#include "plugins/cab/CabExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace mizuru::cab {
namespace {

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

std::string errnoText(int error) { return std::strerror(error); }

mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Opens (making when missing) the directory `name` inside `parent` without following a link.
// Returns -1 and sets `unsafe` when the path crosses a symbolic link or a non-directory.
int openChildDirectory(int parent, const std::string &name, bool &unsafe) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == ELOOP || errno == ENOTDIR) { unsafe = true; return -1; }
        if (errno != ENOENT) return -1;
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    return -1;
}

int makeDirectories(const std::string &path) {
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        partial = path.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        start = end + 1;
    }
    return 0;
}

// Creates an unused temporary file in `dirfd`; returns its descriptor and name.
int makeTemporary(int dirfd, std::string &name) {
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".mzcab-" + std::to_string(random() % 100000000u);
        const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool FileSink::write(const void *data, std::size_t length) noexcept {
    const char *p = static_cast<const char *>(data);
    std::size_t left = length;
    while (left > 0) {
        const ssize_t put = ::write(fd_, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            const int error = errno;
            try {
                throw Error(error == ENOSPC || error == EDQUOT ? ErrorKind::DiskFull : ErrorKind::WriteFailed,
                            "write failed: " + errnoText(error));
            } catch (...) {
                this->error = std::current_exception();
            }
            return false;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    if (event_) {
        event_->done += length;
        if (progress_ && *progress_ && event_->done >= nextReport_) {
            nextReport_ = event_->done + (1 << 20);
            event_->stage = Stage::InProcess;
            try {
                if (!(*progress_)(*event_)) return false;
            } catch (...) {
                this->error = std::current_exception();
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> safeComponents(const std::string &memberName) {
    std::vector<std::string> parts;
    if (memberName.empty() || memberName[0] == '/' || memberName[0] == '\\') return {};
    std::size_t start = 0;
    while (start <= memberName.size()) {
        std::size_t end = memberName.find_first_of("/\\", start);
        if (end == std::string::npos) end = memberName.size();
        std::string part = memberName.substr(start, end - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

ExtractReport extractMembers(Cabinet &cabinet, const std::string &destination, const ExtractOptions &options) {
    ExtractReport report;
    const std::string root = destination.empty() ? "." : destination;
    if (makeDirectories(root) != 0)
        throw Error(ErrorKind::MakeDirectory, "cannot make directory " + root + ": " + errnoText(errno));
    Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.fd < 0) throw Error(ErrorKind::OpenFailed, "cannot open directory " + root + ": " + errnoText(errno));
    const mode_t mask = currentUmask();

    const auto &members = cabinet.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &member = members[i];
        if (options.select && !options.select(member)) continue;
        std::vector<std::string> parts = safeComponents(member.name);
        if (parts.empty()) {
            report.refused.push_back(member.name);
            continue;
        }
        if (!options.withPaths) parts.erase(parts.begin(), parts.end() - 1);

        // Walk down to the parent directory, refusing any symbolic link on the way.
        int dirfd = rootFd.fd;
        std::vector<std::unique_ptr<Fd>> opened;
        bool unsafe = false;
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
            const int next = openChildDirectory(dirfd, parts[k], unsafe);
            if (next < 0) {
                if (unsafe) break;
                throw Error(ErrorKind::MakeDirectory, "cannot make directory " + parts[k] + " for " + member.name + ": " + errnoText(errno));
            }
            opened.push_back(std::make_unique<Fd>(next));
            dirfd = next;
        }
        if (unsafe) {
            report.refused.push_back(member.name);
            continue;
        }

        const std::string &leaf = parts.back();
        struct stat existing {};
        if (::fstatat(dirfd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode))
                throw Error(ErrorKind::AlreadyExists, "a directory is in the way of " + member.name);
            if (!options.overwrite) {
                report.keptExisting.push_back(member.name);
                continue;
            }
        }

        ProgressEvent event;
        event.stage = Stage::Begin;
        event.source = member.name;
        event.destination = root + "/" + [&] {
            std::string joined;
            for (const auto &part : parts) joined += (joined.empty() ? "" : "/") + part;
            return joined;
        }();
        event.size = member.size;
        event.member = &member;
        if (options.progress && !options.progress(event))
            throw Error(ErrorKind::Cancelled, "stopped before " + member.name);

        // Decode into a temporary file beside the target and rename it into place when
        // complete, so a failure never leaves a partial file nor loses the old one.
        std::string temporary;
        Fd out(makeTemporary(dirfd, temporary));
        if (out.fd < 0) throw Error(ErrorKind::OpenFailed, "cannot create a file for " + member.name + ": " + errnoText(errno));
        try {
            FileSink sink(out.fd, &options.progress, &event);
            cabinet.decode(i, sink);
            mode_t mode = (member.attributes & kAttrReadOnly) ? 0444 : 0666;
            if (member.attributes & kAttrExecute) mode |= 0111;
            ::fchmod(out.fd, mode & ~mask);
            const int64_t seconds = unixFromDosStamp(member.dosDate, member.dosTime);
            const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
            ::futimens(out.fd, times);
            if (::close(out.fd) != 0) {
                out.fd = -1;
                throw Error(ErrorKind::WriteFailed, "cannot write " + member.name + ": " + errnoText(errno));
            }
            out.fd = -1;
            if (::renameat(dirfd, temporary.c_str(), dirfd, leaf.c_str()) != 0)
                throw Error(ErrorKind::WriteFailed, "cannot put " + member.name + " in place: " + errnoText(errno));
        } catch (...) {
            ::unlinkat(dirfd, temporary.c_str(), 0);
            throw;
        }
        report.extracted.push_back(member.name);
    }
    return report;
}

}  // namespace mizuru::cab
