/*
 * Serves libzip's source commands for one archive path, reading the existing file by descriptor
 * while the replacement goes through a memory buffer into a separate output. Commands enter
 * through a static callback and are dispatched by handle(), with separate positions for reading
 * and writing. Failures are recorded in a shared error object, which libzip fetches with a later
 * command. Writing runs from begin, through writes and seeks, to a commit or a rollback.
 */
#include "plugins/zip/ArchiveSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mizuru::zip::detail {

namespace {
// Upper bound of the pending bytes; a single write of this size or more bypasses the buffer.
constexpr std::size_t kWriteBuffer = 256 * 1024;
}  // namespace

ArchiveSource::ArchiveSource(std::string path) : path_(std::move(path)) { zip_error_init(&error_); }

ArchiveSource::~ArchiveSource() { zip_error_fini(&error_); }

// libzip gets a plain pointer to this object as the callback's state, so the address must stay
// valid as long as the source is in use.
zip_source_t *ArchiveSource::newSource(zip_error_t *error) {
    return zip_source_function_create(&ArchiveSource::callback, this, error);
}

zip_int64_t ArchiveSource::callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command) {
    auto *source = static_cast<ArchiveSource *>(self);
    try {
        return source->handle(data, length, command);
    } catch (...) {
        // Nothing may be thrown through libzip: keep it for the caller of zip_close.
        source->failure_ = std::current_exception();
        return source->fail(ZIP_ER_WRITE, 0);
    }
}

// Returns the -1 that libzip takes as failure, so a handler can record the reason and return in
// one statement; ZIP_SOURCE_ERROR hands the recorded reason over.
zip_int64_t ArchiveSource::fail(int zipError, int systemError) {
    zip_error_set(&error_, zipError, systemError);
    return -1;
}

zip_int64_t ArchiveSource::handle(void *data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
        return stat(data, length);
    case ZIP_SOURCE_OPEN:
        input_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!input_) return fail(ZIP_ER_OPEN, errno);
        readPosition_ = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return read(data, length);
    case ZIP_SOURCE_SEEK: {
        // An offset from the end is measured against inputSize_, which only stat() sets. A bad
        // seek fills error_ itself, hence the bare -1.
        const zip_int64_t position =
            zip_source_seek_compute_offset(readPosition_, inputSize_, data, length, &error_);
        if (position < 0) return -1;
        readPosition_ = static_cast<uint64_t>(position);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(readPosition_);
    case ZIP_SOURCE_CLOSE:
        input_.reset();
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE: {
        struct stat info {};
        // Settled before any output exists, because the commit needs to know whether an archive
        // was there at the start.
        replacing_ = ::stat(path_.c_str(), &info) == 0;
        output_.emplace(path_);
        writePosition_ = writeEnd_ = bufferStart_ = 0;
        buffer_.clear();
        buffer_.reserve(kWriteBuffer);
        return 0;
    }
    case ZIP_SOURCE_WRITE:
        return write(data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
        if (!flush()) return -1;
        const auto *args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
        if (args == nullptr) return -1;
        // The -1 marks an unknown whence and is refused below. With writePosition_ at 1000,
        // SEEK_CUR and -200 give 800; a target before the start of the file is refused too.
        const int64_t base = args->whence == SEEK_SET   ? 0
                             : args->whence == SEEK_CUR ? static_cast<int64_t>(writePosition_)
                             : args->whence == SEEK_END ? static_cast<int64_t>(writeEnd_)
                                                        : -1;
        if (base < 0 || base + args->offset < 0) return fail(ZIP_ER_INVAL, 0);
        writePosition_ = static_cast<uint64_t>(base + args->offset);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(writePosition_);
    case ZIP_SOURCE_COMMIT_WRITE:
        // The last bytes may still be only in the buffer, and a commit without this would leave
        // the archive short.
        if (!flush()) return -1;
        // A new archive loses nothing if the machine stops before its data reaches the disk;
        // one replacing an archive is flushed first, so the rename never leaves an empty file.
        output_->commit(replacing_);
        output_.reset();
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        // Pending bytes need no flush here: the next begin clears the buffer and resets the
        // positions.
        output_.reset();
        return 0;
    case ZIP_SOURCE_REMOVE:
        output_.reset();
        // A file already gone counts as removed.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(ZIP_ER_REMOVE, errno);
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_FREE:
        return 0;  // this object belongs to the Archive
    default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

zip_int64_t ArchiveSource::stat(void *data, zip_uint64_t length) {
    auto *out = static_cast<zip_stat_t *>(data);
    if (length < sizeof(*out)) return fail(ZIP_ER_INVAL, 0);
    struct stat info {};
    // libzip takes a missing file (a read error with ENOENT) as a new archive.
    if (::stat(path_.c_str(), &info) != 0) return fail(ZIP_ER_READ, errno);
    inputSize_ = static_cast<uint64_t>(info.st_size);
    zip_stat_init(out);
    out->size = inputSize_;
    out->mtime = info.st_mtime;
    out->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(*out);
}

zip_int64_t ArchiveSource::read(void *data, zip_uint64_t length) {
    auto *out = static_cast<char *>(data);
    // One call delivers at most 1 GiB; the returned count tells the caller how far it got, and the
    // next read goes on from there.
    const std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(length, 1u << 30));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(input_.get(), out + got, want - got, static_cast<off_t>(readPosition_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ZIP_ER_READ, errno);
        // End of file: the count may be short, or 0 when nothing was left. readPosition_ moves
        // only after the loop, so a failed read leaves it alone.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    readPosition_ += got;
    return static_cast<zip_int64_t>(got);
}

zip_int64_t ArchiveSource::write(const void *data, zip_uint64_t length) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // The buffer holds one contiguous run, so a write elsewhere or one that would overfill it
    // flushes first. With 100 bytes buffered from offset 0, a write at 100 is appended. After a
    // seek back to 14, which flushes and leaves bufferStart_ at 100, the positions differ and a
    // new run starts at 14.
    if (writePosition_ != bufferStart_ + buffer_.size() || buffer_.size() + length > kWriteBuffer) {
        if (!flush()) return -1;
        bufferStart_ = writePosition_;
    }
    if (length >= kWriteBuffer) {
        // Larger than the buffer: straight to the file.
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pwrite(output_->fd(), bytes + done, length - done,
                                       static_cast<off_t>(writePosition_ + done));
            if (n < 0 && errno == EINTR) continue;
            // A write that makes no progress is reported as a full disk, since retrying it could
            // loop forever.
            if (n <= 0) return fail(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
        // The buffer is empty here, so its start moves past the written bytes and the next
        // sequential write can be buffered.
        bufferStart_ = writePosition_ + length;
    } else {
        buffer_.insert(buffer_.end(), bytes, bytes + length);
    }
    writePosition_ += length;
    // Rewriting earlier bytes, such as 4 at offset 800 of 1000, must not shrink the recorded end.
    writeEnd_ = std::max(writeEnd_, writePosition_);
    return static_cast<zip_int64_t>(length);
}

// Writes at bufferStart_, not writePosition_, so it stays correct after a seek. On failure the
// buffer and its start are kept and error_ is set; an empty buffer succeeds without a system call.
bool ArchiveSource::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::pwrite(output_->fd(), buffer_.data() + done, buffer_.size() - done,
                                   static_cast<off_t>(bufferStart_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Advancing the start keeps it equal to the write position in sequential writing, so the next
    // write is appended.
    bufferStart_ += buffer_.size();
    buffer_.clear();
    return true;
}

}  // namespace mizuru::zip::detail
