// Byte streams the readers of the families share: a byte range of the program file, and
// gzip, raw deflate and bzip2 decompression over any stream (zlib and libbz2 check the CRCs
// the compressed formats carry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/common/UniqueFd.h"
#include "sfx/core/Archive.h"

namespace mizuru::sfx {

// Opens the file an archive is read from; its size goes to `size`. Throws
// plugin::ArchiverError (MZ_ERROR_ARC_FILE_OPEN).
plugin::UniqueFd openForReading(const std::string &path, uint64_t &size);

// Errors are plugin::ArchiverError naming `what` (the item or archive read).
class Source {
public:
    virtual ~Source() = default;
    // Up to `size` bytes; 0 only at the end.
    virtual std::size_t read(void *data, std::size_t size) = 0;
};

// Reads exactly `size` bytes (false when the source ends first) / skips `size` bytes.
bool readExact(Source &source, void *data, std::size_t size);
bool skipBytes(Source &source, uint64_t size);

// Passes all of `source` on to `sink`, which must come to exactly `size` bytes (else the data of
// `what` "does not have its stated size", MZ_ERROR_FILE_CRC); returns their CRC-32.
uint32_t copyExactly(Source &source, DataSink &sink, uint64_t size, const std::string &what);

// The bytes [offset, offset + size) of an open file, read with pread.
class FileRange : public Source {
public:
    FileRange(int fd, uint64_t offset, uint64_t size, std::string what);
    std::size_t read(void *data, std::size_t size) override;
    uint64_t left() const noexcept { return left_; }

private:
    int fd_;
    uint64_t position_;
    uint64_t left_;
    std::string what_;
};

enum class Compression { Deflate, Gzip, Bzip2 };

// Decompresses `input`. With `manyStreams`, gzip members and bzip2 streams that follow each
// other are read as one (as gzip and bzip2 do); otherwise reading ends with the first and
// trailingInput() tells whether anything followed it. Corrupt data, a CRC or length that does
// not match (gzip, bzip2) and input that ends early throw.
class Decompressor : public Source {
public:
    Decompressor(Source &input, Compression compression, bool manyStreams, std::string what);
    ~Decompressor() override;
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    std::size_t read(void *data, std::size_t size) override;
    // After the end: were there input bytes after the stream?
    bool trailingInput();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decompresses the Unix compress format (.Z, .taz: LZW with codes of 9 to 16 bits, after the
// bytes 1F 9D and a flags byte). The format has no check value: corrupt codes throw, nothing
// else can be told.
class LzwDecoder : public Source {
public:
    LzwDecoder(Source &input, std::string what);
    std::size_t read(void *data, std::size_t size) override;

private:
    // The next code; -1 at the end of the input.
    int nextCode();
    [[noreturn]] void corrupt() const;

    Source &input_;
    std::string what_;
    int maxBits_ = 16;
    bool blockMode_ = true;
    int bits_ = 9;
    uint32_t bitBuffer_ = 0;
    int bitsAvailable_ = 0;
    uint32_t bytesInSection_ = 0;
    int freeEntry_ = 257;
    int oldCode_ = -1;
    uint8_t finalChar_ = 0;
    std::vector<uint16_t> prefix_ = std::vector<uint16_t>(1 << 16);
    std::vector<uint8_t> suffix_ = std::vector<uint8_t>(1 << 16);
    std::vector<uint8_t> pending_;  // decoded bytes not yet handed out, last first
    bool ended_ = false;
};

}  // namespace mizuru::sfx
