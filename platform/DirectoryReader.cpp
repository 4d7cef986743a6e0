/*
 * Lists one directory through a descriptor opened relative to a base. Next classifies an entry
 * from readdir's type and falls back to fstatat for links and unknown types. The stat calls go
 * through the open directory's own descriptor, so they still reach the entries if the process
 * changes its current directory or the directory is renamed.
 */
#include "platform/DirectoryReader.h"

#include <fcntl.h>
#include <unistd.h>

namespace mizuru::platform {
namespace {

EntryKind KindOfTarget(int directoryFd, const char* name) {
    struct stat target {};
    // Flag 0 makes fstatat follow the link, so the kind is the target's.
    if (::fstatat(directoryFd, name, &target, 0) != 0) return EntryKind::Other;  // dangling
    if (S_ISDIR(target.st_mode)) return EntryKind::LinkToDirectory;
    return S_ISREG(target.st_mode) ? EntryKind::File : EntryKind::Other;
}

// For file systems that leave d_type unknown.
EntryKind KindByStat(int directoryFd, const char* name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW shows the link itself; otherwise a link to a directory would be reported
    // as Directory and could be descended into.
    if (::fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
    if (S_ISLNK(st.st_mode)) return KindOfTarget(directoryFd, name);
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

}  // namespace

DirectoryReader::DirectoryReader(int base, const std::string& dir) {
    int fd = ::openat(base, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    handle_ = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns fd and closedir closes it; on failure fd is still
    // ours and must be closed here.
    if (!handle_) ::close(fd);
}

DirectoryReader::~DirectoryReader() {
    if (handle_) ::closedir(handle_);
}

bool DirectoryReader::Identity(dev_t& device, ino_t& inode) const {
    struct stat st {};
    if (!handle_ || ::fstat(::dirfd(handle_), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
    if (!handle_) return false;
    while (dirent* found = ::readdir(handle_)) {
        std::string_view name(found->d_name);
        if (name == "." || name == "..") continue;
        entry.name = name;
        entry.hidden = name.front() == '.';
        switch (found->d_type) {
            case DT_REG: entry.kind = EntryKind::File; break;
            case DT_DIR: entry.kind = EntryKind::Directory; break;
            case DT_LNK: entry.kind = KindOfTarget(::dirfd(handle_), found->d_name); break;
            case DT_UNKNOWN: entry.kind = KindByStat(::dirfd(handle_), found->d_name); break;
            default: entry.kind = EntryKind::Other; break;
        }
        return true;
    }
    return false;
}

bool DirectoryReader::Status(const DirectoryEntry& entry, struct stat& status) const {
    // entry.name ends where readdir's NUL-terminated d_name ends, so data() is a C string.
    return handle_ && ::fstatat(::dirfd(handle_), entry.name.data(), &status, 0) == 0;
}

}  // namespace mizuru::platform
