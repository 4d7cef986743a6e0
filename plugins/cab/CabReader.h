// Reading cabinets: the member list and decoding, over libmspack (stored, MSZIP, Quantum, LZX).
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "plugins/cab/CabLayout.h"
#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {

// Receives a member's decoded bytes. write() is called from inside libmspack (C code), so it
// must not throw: a sink that fails stores the exception in `error` and returns false; a sink
// that returns false without one asks to stop (cancellation).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void *data, std::size_t length) noexcept = 0;
    std::exception_ptr error;
};

// Counts and discards the bytes (full checks).
class NullSink : public ByteSink {
public:
    bool write(const void *, std::size_t length) noexcept override {
        written += length;
        return true;
    }
    uint64_t written = 0;
};

// An opened cabinet. A file that begins with an executable stub ("MZ", or ELF as our own
// self-extractors) is searched for an embedded cabinet (self-extracting archives). A cabinet of
// a set spanning several files is read with the others of its set, found beside it by the names
// its headers give (case-insensitively): its members are those of the whole set, whichever
// cabinet of it was opened.
class Cabinet {
public:
    // Throws ArchiverError: MZ_ERROR_ARC_FILE_OPEN, MZ_ERROR_NOT_ARC_FILE,
    // MZ_ERROR_HEADER_BROKEN, MZ_ERROR_EOF.
    explicit Cabinet(const std::string &path);
    ~Cabinet();
    Cabinet(const Cabinet &) = delete;
    Cabinet &operator=(const Cabinet &) = delete;

    const std::string &path() const noexcept;
    const std::vector<Member> &members() const noexcept;
    // The framing of the cabinet opened; its blocks were walked unless the cabinet is damaged.
    const CabLayout &layout() const noexcept;

    // Whether it is one cabinet of a set; the other cabinets joined to it; the names its set's
    // headers give that were not found (or were no cabinet of the set).
    bool partOfSet() const noexcept;
    const std::deque<std::string> &otherCabinetsOfSet() const noexcept;
    const std::vector<std::string> &cabinetsNotFound() const noexcept;

    // Decodes member `index` into `sink`. Throws ArchiverError (MZ_ERROR_FILE_CRC,
    // MZ_ERROR_HUFFMAN_CODE, MZ_ERROR_EOF, MZ_ERROR_METHOD, MZ_ERROR_FILE_STYLE; and
    // MZ_ERROR_USER_CANCEL when the sink stops without an error of its own) or rethrows the
    // sink's error. Decoding members in the order of
    // members() is fastest: a folder is decoded once from start to end.
    void decode(std::size_t index, ByteSink &sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mizuru::cab

namespace mizuru::cab {

// Copies into a caller's buffer of fixed capacity; stops (returns false) once more bytes come
// than fit, keeping the first `capacity` of them.
class BufferSink : public ByteSink {
public:
    BufferSink(void *buffer, std::size_t capacity) : buffer_(static_cast<char *>(buffer)), capacity_(capacity) {}
    bool write(const void *data, std::size_t length) noexcept override;
    std::size_t written() const noexcept { return written_; }
    bool overflowed() const noexcept { return overflowed_; }

private:
    char *buffer_;
    std::size_t capacity_;
    std::size_t written_ = 0;
    bool overflowed_ = false;
};

enum class CheckDepth {
    Header,     // the first header is well formed
    Structure,  // every header, and the data blocks lie inside the cabinet
    Data,       // Structure, and every member decodes with matching block checksums
};

// Checks the cabinet at `path`; throws the ArchiverError found. A cabinet behind an executable stub is
// looked for only when `allowStub`.
void checkCabinet(const std::string &path, CheckDepth depth, bool allowStub);

}  // namespace mizuru::cab
