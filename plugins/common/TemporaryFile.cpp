#include "plugins/common/TemporaryFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"

namespace mizuru::plugin {
namespace {

constexpr std::string_view kPrefix = ".mizuru-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomLength = 10;
constexpr char kRandomCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isRandomCharacter(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }

// The owner's process id in a temporary file's name; 0 when the name is not one.
pid_t ownerOf(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || name[0] == '0') return 0;
    const std::string_view random = name.substr(dash + 1);
    if (random.size() != kRandomLength) return 0;
    for (char c : random)
        if (!isRandomCharacter(c)) return 0;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
        if (!isDigit(c)) return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string newName() {
    static thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    std::string name(kPrefix);
    name += std::to_string(::getpid());
    name += '-';
    for (std::size_t i = 0; i < kRandomLength; ++i)
        name += kRandomCharacters[random() % (sizeof kRandomCharacters - 1)];
    name += kSuffix;
    return name;
}

// Creates a temporary file of a new name in `dirFd`; its descriptor, or -1 with errno set.
int createTemporary(int dirFd, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = newName();
        const int fd = ::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Removes `name` in `dirFd` when it is a stale temporary file.
void removeIfStale(int dirFd, const char *name) {
    const pid_t owner = ownerOf(name);
    if (owner == 0 || owner == ::getpid() || processRuns(owner)) return;
    const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Still the file that was checked: the name was not taken over in between.
    struct stat now {};
    if (::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != info.st_dev ||
        now.st_ino != info.st_ino)
        return;
    ::unlinkat(dirFd, name, 0);
}

}  // namespace

bool isTemporaryName(std::string_view name) { return ownerOf(name) != 0; }

void removeStaleTemporaries(int dirFd) noexcept {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR *directory = ::fdopendir(listFd);
    if (!directory) {
        ::close(listFd);
        return;
    }
    while (const dirent *entry = ::readdir(directory)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (ownerOf(entry->d_name) != 0) removeIfStale(dirFd, entry->d_name);
    }
    ::closedir(directory);
}

TemporaryFile::TemporaryFile(int dirFd, const std::string &directory, int32_t failureCode) {
    create(dirFd, directory, failureCode);
}

TemporaryFile::TemporaryFile(const std::string &directory, int32_t failureCode) {
    const UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) throw fileError(failureCode, "cannot open the directory", directory, errno);
    create(dirFd.get(), directory, failureCode);
}

void TemporaryFile::create(int dirFd, const std::string &directory, int32_t failureCode) {
    dirFd_.reset(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (dirFd_) fd_.reset(createTemporary(dirFd_.get(), name_));
    if (!fd_) {
        const int error = errno;
        dirFd_.reset();
        throw fileError(failureCode, "cannot create a temporary file in", directory, error);
    }
    path_ = joinPath(directory, name_);
    // Nobody else has the file open yet: the lock is ours at once. Held through a second
    // descriptor of the same open file, so that it outlasts closeDescriptor().
    lock_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (lock_) ::flock(lock_.get(), LOCK_EX | LOCK_NB);
}

TemporaryFile::~TemporaryFile() { remove(); }

int TemporaryFile::renameTo(int toDirFd, const std::string &toName) noexcept {
    const int result = ::renameat(dirFd_.get(), name_.c_str(), toDirFd, toName.c_str());
    if (result == 0) {
        dirFd_.reset();
        lock_.reset();
    }
    return result;
}

void TemporaryFile::remove() noexcept {
    fd_.reset();
    if (dirFd_) ::unlinkat(dirFd_.get(), name_.c_str(), 0);
    dirFd_.reset();
    lock_.reset();
}

int openAnonymousFile(int dirFd) {
    const int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // Without O_TMPFILE the name lives for a moment, and a kill within it leaves a temporary
    // file that the next run removes.
    std::string name;
    const int named = createTemporary(dirFd, name);
    if (named >= 0) ::unlinkat(dirFd, name.c_str(), 0);
    return named;
}

}  // namespace mizuru::plugin
