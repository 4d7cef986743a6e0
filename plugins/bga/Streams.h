// Byte streams the engine reads from and writes to: what a caller hands it to pack and where
// decoded members go, and the archive file being written. Everything moves through fixed-size
// buffers, so memory stays bounded whatever the size of a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/SafePath.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::bga {

// Where a member's decoded bytes go. write() may throw (a full disk, say); the engine lets the
// exception pass and stops.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const uint8_t *data, std::size_t size) = 0;
};

// The bytes of a member to pack. read() returns 0 only at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(uint8_t *data, std::size_t size) = 0;
    // Starts over from the first byte; false when the source cannot (then a member whose data
    // does not shrink keeps its compressed form instead of being stored).
    virtual bool rewind() { return false; }
    // The expected size for progress reports, 0 when unknown.
    virtual uint64_t sizeHint() const { return 0; }
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(uint8_t *data, std::size_t size) override;
    bool rewind() override {
        offset_ = 0;
        return true;
    }
    uint64_t sizeHint() const override { return size_; }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// Collects everything written (tests, extracting to memory).
class VectorSink : public ByteSink {
public:
    void write(const uint8_t *data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<uint8_t> bytes;
};

// Counts and discards (checking a member).
class NullSink : public ByteSink {
public:
    void write(const uint8_t *, std::size_t size) override { written += size; }
    uint64_t written = 0;
};

// A file being extracted through the shared safe-extraction code (plugins/common/SafePath.h):
// the bytes go to its temporary, and the caller commits it once the member checked out.
class ExtractedFileSink : public ByteSink {
public:
    explicit ExtractedFileSink(plugin::ExtractedFile file) : file_(std::move(file)) {}
    void write(const uint8_t *data, std::size_t size) override { file_.write(data, size); }
    plugin::ExtractedFile &file() noexcept { return file_; }

private:
    plugin::ExtractedFile file_;
};

// A regular file on disk to pack (a FIFO or device is refused, never waited for). Opened when
// the engine first reads it, so that a writer with many members queued holds only the files it
// is working on. Throws Error(SourceOpen, Read) naming `subject` (the member the file becomes).
class FileSource : public ByteSource {
public:
    FileSource(std::string path, std::string subject) : path_(std::move(path)), subject_(std::move(subject)) {}
    std::size_t read(uint8_t *data, std::size_t size) override;
    bool rewind() override;
    uint64_t sizeHint() const override { return size_; }
    const std::string &path() const noexcept { return path_; }

private:
    void open();
    std::string path_;
    std::string subject_;
    plugin::UniqueFd fd_;
    uint64_t size_ = 0;
};

// The archive being written, through a descriptor the caller owns (a temporary file that the
// caller renames into place). Written front to back from offset 0 through a buffer; bytes
// already written can be patched (a header whose sizes are known only after its data) and the
// end cut back (data replaced by its stored form). Throws Error(Write), MZ_ERROR_CANNOT_WRITE
// also when the storage is full.
class OutputFile {
public:
    OutputFile(int fd, std::string pathForMessages);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const uint8_t *data, std::size_t size);
    uint64_t position() const noexcept { return flushed_ + buffer_.size(); }
    void patch(uint64_t offset, const uint8_t *data, std::size_t size);
    // Drops everything from `offset` on and goes on writing there.
    void truncateTo(uint64_t offset);
    // Writes out the buffer and cuts the file at the current position.
    void finish();

private:
    void flush();
    int fd_;
    std::string path_;
    std::vector<uint8_t> buffer_;
    uint64_t flushed_ = 0;  // bytes already in the file
};

// Reads exactly `size` bytes at `offset` with pread; returns how many there were (fewer only at
// the end of the file). Throws Error(kind) naming `subject` when the read itself fails.
std::size_t readAt(int fd, uint64_t offset, uint8_t *data, std::size_t size, const std::string &subject);

}  // namespace mizuru::bga
