// Reading members' data straight from the archive file. A stored or deflate member up to
// 16 MiB is decoded whole by libdeflate (on any thread, see ZipExtract.cpp); a larger one, or
// one of another method, is streamed: deflate through zlib, bzip2 through libbz2, Deflate64,
// Shrink and Implode through our own decoders (MethodDecoders.h). The CRC and the size are
// checked against the central directory whatever the method. Encrypted members and other
// methods are refused with the code that says so.
#pragma once

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/ByteBuffer.h"
#include "plugins/zip/Bzip2Library.h"
#include "plugins/zip/MethodDecoders.h"
#include "plugins/zip/ZipDirectory.h"

namespace mizuru::zip::detail {

// Members up to this size are decoded whole.
inline constexpr uint64_t kWholeMemberLimit = 16 * 1024 * 1024;

// What the expansion limit is to admit for the member before its data is read: its size, but
// for a stored member no more than its packed bytes (it cannot expand; a size that claims more
// is found wrong when the data ends).
uint64_t admittedSize(const MemberInfo &member);

// Whether the member is decoded whole: stored or deflate, not encrypted, small enough.
bool decodesWhole(const MemberInfo &member);

// Reads a member's compressed bytes (decodesWhole members). Throws ZipError.
void readCompressed(const ZipDirectory &archive, const MemberInfo &member, plugin::ByteBuffer &out);

// Decodes a member read whole into `out` and checks it. Throws ZipError.
void decodeWhole(const MemberInfo &member, const plugin::ByteBuffer &compressed, libdeflate_decompressor *decompressor,
                 plugin::ByteBuffer &out);

// A member's data, decoded as it is read.
class MemberStream {
public:
    // Throws ZipError: MZ_ERROR_PASSWORD_FILE (encrypted), MZ_ERROR_METHOD (a method we do not
    // decode), MZ_ERROR_HEADER_BROKEN (no member header where the directory says).
    MemberStream(const ZipDirectory &archive, const MemberInfo &member);
    ~MemberStream();
    MemberStream(const MemberStream &) = delete;
    MemberStream &operator=(const MemberStream &) = delete;

    // Bytes decoded into buffer; 0 at the end, once the size and the CRC were found right.
    // Throws ZipError.
    std::size_t read(void *buffer, std::size_t size);

private:
    std::size_t readInput();
    std::size_t inflateInto(unsigned char *out, std::size_t size);
    std::size_t bunzipInto(unsigned char *out, std::size_t size);
    std::size_t decodeInto(unsigned char *out, std::size_t size);

    const ZipDirectory &archive_;
    const MemberInfo &member_;
    uint64_t position_ = 0;  // the next compressed byte in the archive
    uint64_t left_ = 0;      // compressed bytes not yet read
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
    bool ended_ = false;
    z_stream inflater_{};
    bz_stream bunzipper_{};
    const Bzip2Library *bzip2_ = nullptr;     // loaded for a bzip2 member
    bool decoding_ = false;                   // inflater_ or bunzipper_ is set up
    std::unique_ptr<MethodDecoder> decoder_;  // Deflate64, Shrink, Implode
    std::vector<unsigned char> input_;
};

}  // namespace mizuru::zip::detail
