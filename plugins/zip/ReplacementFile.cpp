/*
 * Builds a file's new contents under a temporary name and swaps it in with a rename. The
 * constructor creates the temporary file, Write and CopyFrom append to it through fd_, and Commit
 * ends the sequence by closing fd_, so no writing may follow. The destructor cleans up according
 * to fd_ and committed_.
 */
#include "plugins/zip/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

namespace {
// "a/b.zip" gives "a", "b.zip" gives "." and "/b.zip" gives "/". The temporary file has to lie
// there because rename cannot cross file systems.
std::string DirectoryOf(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

ReplacementFile::ReplacementFile(const std::string &target) : target_(target) {
    std::string pattern = DirectoryOf(target) + "/.mizuru-zip.XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        throw ZipError(MZ_ERROR_TMP_OPEN, "cannot create a temporary file beside " + target + ": " +
                                              std::strerror(errno));
    }
    tempPath_ = name.data();
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

void ReplacementFile::Write(const void *data, size_t size) {
    auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int code = errno == ENOSPC ? MZ_ERROR_DISK_SPACE : MZ_ERROR_CANNOT_WRITE;
            throw ZipError(code, "cannot write " + tempPath_ + ": " + std::strerror(errno));
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void ReplacementFile::CopyFrom(int sourceFd, uint64_t offset, uint64_t length) {
    std::vector<char> buffer(1 << 20);
    while (length > 0) {
        size_t want = length < buffer.size() ? static_cast<size_t>(length) : buffer.size();
        // pread takes its own offset, so the position of sourceFd does not move. A source that
        // ends before `length` bytes counts as a failure.
        ssize_t n = pread(sourceFd, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ZipError(MZ_ERROR_CANNOT_READ, "cannot read " + target_);
        Write(buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
}

void ReplacementFile::Commit() {
    struct stat old {};
    // mkstemp gives access to the owner only, so the old mode is copied while fd_ is still open.
    // The mask drops the file type bits.
    if (stat(target_.c_str(), &old) == 0) fchmod(fd_, old.st_mode & 07777);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        fd_ = -1;
        throw ZipError(MZ_ERROR_CANNOT_WRITE, "cannot write " + tempPath_ + ": " + std::strerror(errno));
    }
    // Keeps the destructor from closing the same number again.
    fd_ = -1;
    if (rename(tempPath_.c_str(), target_.c_str()) != 0) {
        throw ZipError(MZ_ERROR_TMP_COPY, "cannot rename " + tempPath_ + " to " + target_ + ": " +
                                              std::strerror(errno));
    }
    // Set only after the rename succeeds, so a failed one still has its temporary file removed.
    committed_ = true;
}

}  // namespace mizuru::zip::detail
