// Byte streams the engine reads from and writes to, and their file-backed forms. Everything
// is buffered in fixed-size blocks, so memory stays bounded whatever the file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mizuru::lzh {

// Where decoded or stored bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const uint8_t *data, std::size_t size) = 0;
};

// Where bytes to pack or decode come from. read() returns 0 only at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(uint8_t *data, std::size_t size) = 0;
    // Starts over from the first byte; false when the source cannot.
    virtual bool rewind() { return false; }
};

// A byte range of memory as a source.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(uint8_t *data, std::size_t size) override;
    bool rewind() override {
        offset_ = 0;
        return true;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// Collects everything written into a vector (tests, ExtractMem).
class VectorSink : public ByteSink {
public:
    void write(const uint8_t *data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<uint8_t> bytes;
};

// Discards the bytes (CRC checks).
class NullSink : public ByteSink {
public:
    void write(const uint8_t *, std::size_t) override {}
};

// A file opened for reading, with seeking and exact reads.
class InputFile : public ByteSource {
public:
    explicit InputFile(const std::string &path);
    ~InputFile() override;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    std::size_t read(uint8_t *data, std::size_t size) override;
    bool rewind() override {
        seek(0);
        return true;
    }
    // Reads exactly `size` bytes; false when the file ends first (what was there is read).
    bool readExact(uint8_t *data, std::size_t size);
    void seek(uint64_t offset);
    uint64_t position() const noexcept { return bufferStart_ + bufferPos_; }
    uint64_t size() const noexcept { return size_; }
    const std::string &path() const noexcept { return path_; }

private:
    void fill();
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    std::size_t bufferPos_ = 0, bufferEnd_ = 0;
};

// A byte range of an input file as a source: seeks there and reads at most `size` bytes.
class RangeSource : public ByteSource {
public:
    RangeSource(InputFile &file, uint64_t offset, uint64_t size);
    std::size_t read(uint8_t *data, std::size_t size) override;

private:
    InputFile &file_;
    uint64_t left_;
};

// A file written front to back through a buffer, with rewinding to an earlier position
// (to replace a member's data by its stored form) and patching of bytes already written
// (headers whose sizes are known only afterwards).
class OutputFile : public ByteSink {
public:
    // Takes over an open descriptor (for example of a temporary file); closes it when
    // `owns` is true.
    OutputFile(int fd, std::string path, bool owns);
    // Creates or truncates `path`.
    explicit OutputFile(const std::string &path);
    ~OutputFile() override;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const uint8_t *data, std::size_t size) override;
    uint64_t position() const noexcept { return flushed_ + buffer_.size(); }
    void patch(uint64_t offset, const uint8_t *data, std::size_t size);
    // Drops everything from `offset` on and continues writing there.
    void truncateTo(uint64_t offset);
    // Writes out the buffer, cuts the file there and, when `sync`, syncs it to disk (archives
    // are synced before they replace an old one; extracted files need not be).
    void finish(bool sync = true);
    const std::string &path() const noexcept { return path_; }

private:
    void flush();
    int fd_ = -1;
    bool owns_ = true;
    std::string path_;
    std::vector<uint8_t> buffer_;
    uint64_t flushed_ = 0;
};

}  // namespace mizuru::lzh
