/*
 * Wraps one POSIX descriptor per object and turns failed opens, reads and writes into exceptions
 * that carry the path and errno. The constructor either leaves an open descriptor or throws, so
 * the other methods use fd_ unchecked and the destructor closes it. Read, Write and Seek share the
 * descriptor's one file position, so CopyFrom starts wherever both streams stand. Size and Seek
 * report failure as -1 instead of throwing.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Errors.h"

namespace mizuru::platform {

TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
    switch (mode) {
        case FileMode::Create:
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) throw EFCreateError(path, errno);
            return;
        case FileMode::CreateNoLink: {
            // O_NOFOLLOW refuses a symbolic link; what is opened is checked before anything in
            // it is cut, and O_NONBLOCK keeps a planted FIFO from blocking the open.
            fd_ =
                ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
            if (fd_ < 0) throw EFCreateError(path, errno);
            struct stat st {};
            const bool own = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                             st.st_uid == ::geteuid();
            if (!own || ::ftruncate(fd_, 0) != 0) {
                // The error is picked before close, which may overwrite errno: EPERM for a file
                // that fails the checks, otherwise ftruncate's own. The destructor does not run
                // when a constructor throws, so the descriptor has to be closed here.
                const int error = own ? errno : EPERM;
                ::close(fd_);
                fd_ = -1;
                throw EFCreateError(path, error);
            }
            return;
        }
        case FileMode::OpenRead: fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); break;
        case FileMode::OpenWrite: fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC); break;
        case FileMode::OpenReadWrite: fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC); break;
    }
    if (fd_ < 0) throw EFOpenError(path, errno);
    // Opening a directory with O_RDONLY succeeds, so that case is turned away here.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(path, EISDIR);
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw EReadError(path_, errno);
    }
}

void TFileStream::Write(const void* buffer, std::size_t count) {
    auto* bytes = static_cast<const char*>(buffer);
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next pass sends the
    // remaining 6.
    while (count > 0) {
        ssize_t n = ::write(fd_, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(path_, errno);
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

uint64_t TFileStream::CopyFrom(TFileStream& source, uint64_t count) {
    std::vector<char> buffer(1 << 16);
    uint64_t copied = 0;
    while (count == 0 || copied < count) {
        std::size_t want = buffer.size();
        // With count 100000 the first pass asks for at most 65536 bytes; after a full read the
        // second asks for 34464.
        if (count != 0 && count - copied < want) want = static_cast<std::size_t>(count - copied);
        std::size_t got = source.Read(buffer.data(), want);
        if (got == 0) {
            // A source that ends before count bytes is an error, but what was read until then has
            // already been written.
            if (count != 0) throw EReadError(source.path_, EIO);
            break;
        }
        Write(buffer.data(), got);
        copied += got;
    }
    return copied;
}

int64_t TFileStream::Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

int64_t TFileStream::Seek(int64_t offset, int whence) { return ::lseek(fd_, offset, whence); }

}  // namespace mizuru::platform
