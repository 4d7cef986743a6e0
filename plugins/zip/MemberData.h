// Reading members' data straight from the archive file, past libzip's layers: stored and
// deflate members that are not encrypted. A member up to 16 MiB is decoded whole by libdeflate
// (on any thread, see ZipExtract.cpp); a larger one is streamed through zlib. The CRC and the
// size are checked against the central directory either way. Other members (bzip2, encrypted,
// or in an archive whose directory we cannot follow) are read through libzip.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/ByteBuffer.h"
#include "plugins/common/UniqueFd.h"
#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

// Members up to this size are decoded whole.
inline constexpr uint64_t kWholeMemberLimit = 16 * 1024 * 1024;

class ArchiveData {
public:
    // Opens the archive's file and finds each member's header (by the libzip index).
    ArchiveData(const std::string &path, std::size_t memberCount);

    const std::string &path() const { return path_; }
    // Whether we read the member ourselves.
    bool readsDirectly(const MemberInfo &member) const;
    // Whether it is decoded whole (readsDirectly, and small enough).
    bool decodesWhole(const MemberInfo &member) const;
    // Reads the member's compressed bytes (decodesWhole members). Throws ZipError.
    void readCompressed(const MemberInfo &member, plugin::ByteBuffer &out) const;
    // Reads `size` bytes of the archive at `offset`; false when the file ends first. Throws
    // ZipError on a read error.
    bool readAt(uint64_t offset, void *out, std::size_t size) const;
    // Where the member's data begins, after its header. Throws ZipError.
    uint64_t dataOffset(const MemberInfo &member) const;

private:
    std::string path_;
    plugin::UniqueFd fd_;
    std::vector<uint64_t> headers_;  // empty: members are not placed
    uint64_t dataEnd_ = 0;           // member data ends before the central directory
};

// Decodes a member read whole into `out` and checks it. Throws ZipError.
void decodeWhole(const MemberInfo &member, const plugin::ByteBuffer &compressed,
                 libdeflate_decompressor *decompressor, plugin::ByteBuffer &out);

// A member's data, decoded as it is read.
class MemberStream {
public:
    MemberStream(const ArchiveData &archive, const MemberInfo &member);  // throws ZipError
    ~MemberStream();
    MemberStream(const MemberStream &) = delete;
    MemberStream &operator=(const MemberStream &) = delete;

    // Bytes decoded into buffer; 0 at the end, once the size and the CRC were found right.
    // Throws ZipError.
    std::size_t read(void *buffer, std::size_t size);

private:
    std::size_t readInput();

    const ArchiveData &archive_;
    const MemberInfo &member_;
    uint64_t position_ = 0;   // the next compressed byte in the archive
    uint64_t left_ = 0;       // compressed bytes not yet read
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
    bool ended_ = false;
    z_stream inflater_{};
    bool inflating_ = false;
    std::vector<unsigned char> input_;
};

}  // namespace mizuru::zip::detail
