/*
 * Supplies the bytes of members to pack, writes the archive through a buffer and reads it at given
 * offsets. OutputFile sees its output as two adjoining parts, flushed_ bytes in the file and then
 * buffer_, and patch() and truncateTo() work out which part an offset falls in. Archive reads and
 * writes carry explicit offsets, so the descriptor's own position plays no role. finish() has to
 * come last, since destroying an OutputFile does not write out its buffer.
 */
#include "plugins/bga/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/bga/Error.h"

namespace mizuru::bga {

namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;

[[noreturn]] void writeFailed(const std::string &path, int error) {
    throw Error(ErrorKind::Write, plugin::codeForErrno(error, MZ_ERROR_CANNOT_WRITE), path,
                std::string("cannot write: ") + std::strerror(error));
}

void pwriteAll(int fd, const uint8_t *data, std::size_t size, uint64_t offset, const std::string &path) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno and would loop forever if retried, so it is reported as a
        // full disk.
        if (n <= 0) writeFailed(path, n < 0 ? errno : ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

}  // namespace

std::size_t MemorySource::read(uint8_t *data, std::size_t size) {
    // offset_ never exceeds size_, so the difference cannot wrap: at offset 8 of 10, a request for
    // 4 yields 2, and the next one 0.
    const std::size_t n = std::min(size, size_ - offset_);
    if (n) std::memcpy(data, data_ + offset_, n);
    offset_ += n;
    return n;
}

void FileSource::open() {
    // Non-blocking, so that a FIFO cannot hold the open up; only regular files are packed.
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        throw Error(ErrorKind::SourceOpen, subject_, "cannot open " + path_ + ": " + std::strerror(error));
    }
    // Asks the open descriptor, not the path, so the test applies to the very file that will be
    // read.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(ErrorKind::SourceOpen, subject_, "not a regular file: " + path_);
    // Known only from here on: sizeHint() gives 0 until the first read opens the file.
    size_ = static_cast<uint64_t>(st.st_size);
}

std::size_t FileSource::read(uint8_t *data, std::size_t size) {
    if (!fd_) open();
    for (;;) {
        const ssize_t n = ::read(fd_.get(), data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        const int error = errno;
        throw Error(ErrorKind::Read, subject_, "cannot read " + path_ + ": " + std::strerror(error));
    }
}

bool FileSource::rewind() {
    if (!fd_) return true;  // nothing read yet
    return ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

OutputFile::OutputFile(int fd, std::string pathForMessages) : fd_(fd), path_(std::move(pathForMessages)) {
    buffer_.reserve(kOutputBuffer);
}

void OutputFile::write(const uint8_t *data, std::size_t size) {
    // Keeps the buffer within its reserved 1 MiB. With 1000000 bytes held and 100000 arriving, the
    // sum passes 1048576, so the old bytes are flushed and the new ones start an empty buffer.
    if (buffer_.size() + size > kOutputBuffer) {
        flush();
        if (size >= kOutputBuffer) {  // large pieces go straight through
            pwriteAll(fd_, data, size, flushed_, path_);
            flushed_ += size;
            return;
        }
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

void OutputFile::flush() {
    if (buffer_.empty()) return;
    pwriteAll(fd_, buffer_.data(), buffer_.size(), flushed_, path_);
    // Counted only after the write succeeded; flushed_ is also the file offset of the buffer's
    // first byte.
    flushed_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::patch(uint64_t offset, const uint8_t *data, std::size_t size) {
    // The part before the buffer is already in the file; the rest is still in the buffer.
    if (offset < flushed_) {
        // A patch may straddle the boundary: with flushed_ at 1000, 30 bytes at offset 990 put 10
        // in the file and 20 at the start of the buffer. The range must lie within what was
        // already written, as nothing is extended here.
        const std::size_t inFile = static_cast<std::size_t>(std::min<uint64_t>(size, flushed_ - offset));
        pwriteAll(fd_, data, inFile, offset, path_);
        data += inFile;
        size -= inFile;
        offset += inFile;
    }
    if (size) std::memcpy(buffer_.data() + (offset - flushed_), data, size);
}

void OutputFile::truncateTo(uint64_t offset) {
    // The cut falls within the buffer, so the file stays untouched. The offset must not lie beyond
    // position(), or resize would add zero bytes.
    if (offset >= flushed_) {
        buffer_.resize(static_cast<std::size_t>(offset - flushed_));
        return;
    }
    buffer_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) writeFailed(path_, errno);
    flushed_ = offset;
}

void OutputFile::finish() {
    flush();
    if (::ftruncate(fd_, static_cast<off_t>(flushed_)) != 0) writeFailed(path_, errno);
}

std::size_t readAt(int fd, uint64_t offset, uint8_t *data, std::size_t size, const std::string &subject) {
    std::size_t done = 0;
    // pread may return less than asked before the end of the file, so only a return of 0 ends the
    // loop early.
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw Error(ErrorKind::ArchiveOpen, MZ_ERROR_CANNOT_READ, subject,
                        std::string("cannot read the archive: ") + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace mizuru::bga
