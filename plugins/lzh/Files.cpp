/*
 * Implements the buffered streams over memory and files. InputFile and OutputFile do their own
 * offset arithmetic and use pread and pwrite, so the descriptor's file position plays no part.
 * Reading refills one block when the last is used up, and seeking within that block costs no
 * system call. Writing splits the file at flushed_: bytes before it are on the descriptor and
 * those after it in the buffer, and patching and truncating treat the two sides separately. Output
 * is complete only after finish().
 */
#include "plugins/lzh/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/lzh/Error.h"

namespace mizuru::lzh {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Takes the reason from errno, so the refusals by file type, where no call has failed, build their
// own text.
std::string describe(const std::string &what, const std::string &path) {
    return what + ": " + path + ": " + std::strerror(errno);
}

}  // namespace

std::size_t MemorySource::read(uint8_t *data, std::size_t size) {
    std::size_t n = std::min(size, size_ - offset_);
    // Skipped for zero bytes, because memcpy may not be given a null pointer even then.
    if (n) std::memcpy(data, data_ + offset_, n);
    offset_ += n;
    return n;
}

InputFile::InputFile(const std::string &path) : path_(path) {
    // Non-blocking, so that a FIFO given as an archive is refused below instead of waiting for
    // a writer forever.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw Error(ErrorKind::Open, describe("cannot open", path));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        throw Error(ErrorKind::Open, describe("cannot open", path));
    }
    // Opening a directory read-only succeeds, so it has to be refused here. The destructor doesn't
    // run when a constructor throws, hence the close first.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw Error(ErrorKind::Open, "cannot open: " + path + ": is a directory");
    }
    // Archives are read at offsets and their size is trusted: a FIFO, socket or device has none.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw Error(ErrorKind::Open, "cannot open: " + path + ": not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
    buffer_.resize(kBufferSize);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void InputFile::fill() {
    // Steps past the used-up block. After a seek outside the buffer bufferEnd_ is 0, so reading
    // starts exactly at the target; at the end of the file the offset stays put.
    bufferStart_ += bufferEnd_;
    bufferPos_ = bufferEnd_ = 0;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(bufferStart_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(ErrorKind::Read, describe("cannot read", path_));
        bufferEnd_ = static_cast<std::size_t>(n);
        return;
    }
}

std::size_t InputFile::read(uint8_t *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (bufferPos_ == bufferEnd_) {
            fill();
            if (bufferEnd_ == 0) break;
        }
        std::size_t n = std::min(size - done, bufferEnd_ - bufferPos_);
        std::memcpy(data + done, buffer_.data() + bufferPos_, n);
        bufferPos_ += n;
        done += n;
    }
    return done;
}

bool InputFile::readExact(uint8_t *data, std::size_t size) { return read(data, size) == size; }

void InputFile::seek(uint64_t offset) {
    // The end of the block counts as inside; the next read then refills. With a full block
    // starting at 65536, offset 70000 just sets bufferPos_ to 4464.
    if (offset >= bufferStart_ && offset <= bufferStart_ + bufferEnd_) {
        bufferPos_ = static_cast<std::size_t>(offset - bufferStart_);
        return;
    }
    bufferStart_ = offset;
    bufferPos_ = bufferEnd_ = 0;
}

// Moves the shared file position, so the file must not be read or moved elsewhere while the range
// is in use.
RangeSource::RangeSource(InputFile &file, uint64_t offset, uint64_t size) : file_(file), left_(size) {
    file_.seek(offset);
}

std::size_t RangeSource::read(uint8_t *data, std::size_t size) {
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, left_));
    std::size_t got = file_.read(data, want);
    left_ -= got;
    return got;
}

OutputFile::OutputFile(int fd, std::string path, bool owns) : fd_(fd), owns_(owns), path_(std::move(path)) {
    buffer_.reserve(kBufferSize);
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw Error(ErrorKind::Open, describe("cannot create", path));
    buffer_.reserve(kBufferSize);
}

// Does not write the buffer out: without finish(), the bytes still in it are lost.
OutputFile::~OutputFile() {
    if (owns_ && fd_ >= 0) ::close(fd_);
}

void OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(flushed_ + done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 also counts as failure, or the loop could spin without progress.
        if (n <= 0) throw Error(ErrorKind::Write, describe("cannot write", path_));
        done += static_cast<std::size_t>(n);
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::write(const uint8_t *data, std::size_t size) {
    // 60,000 bytes held and 10,000 new ones exceed the 65,536, so the old ones go out first. A
    // write of a whole buffer or more is thus never placed over unflushed bytes.
    if (buffer_.size() + size > kBufferSize) flush();
    if (size >= kBufferSize) {
        buffer_.assign(data, data + size);
        flush();
        return;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

void OutputFile::patch(uint64_t offset, const uint8_t *data, std::size_t size) {
    // The part already on disk is rewritten there; the rest still sits in the buffer.
    std::size_t onDisk = offset < flushed_ ? static_cast<std::size_t>(std::min<uint64_t>(size, flushed_ - offset)) : 0;
    if (onDisk && ::pwrite(fd_, data, onDisk, static_cast<off_t>(offset)) != static_cast<ssize_t>(onDisk))
        throw Error(ErrorKind::Write, describe("cannot write", path_));
    if (size > onDisk) {
        // With flushed_ at 65536, a patch of 10 bytes at 65530 puts 6 on disk and 4 at the start
        // of the buffer.
        std::size_t at = static_cast<std::size_t>(offset + onDisk - flushed_);
        if (at + (size - onDisk) > buffer_.size()) throw Error(ErrorKind::Write, "patch beyond the end of " + path_);
        std::memcpy(buffer_.data() + at, data + onDisk, size - onDisk);
    }
}

void OutputFile::truncateTo(uint64_t offset) {
    // The cut lies in the buffer, so the file needs no change.
    if (offset >= flushed_) {
        buffer_.resize(static_cast<std::size_t>(offset - flushed_));
        return;
    }
    buffer_.clear();
    flushed_ = offset;
    if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0)
        throw Error(ErrorKind::Write, describe("cannot write", path_));
}

void OutputFile::finish(bool sync) {
    flush();
    // A descriptor taken over may hold a longer file, so whatever lies past the written end is cut
    // off.
    if (::ftruncate(fd_, static_cast<off_t>(flushed_)) != 0 || (sync && ::fsync(fd_) != 0))
        throw Error(ErrorKind::Write, describe("cannot write", path_));
}

}  // namespace mizuru::lzh
