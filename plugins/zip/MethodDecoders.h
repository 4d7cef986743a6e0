// Decoders of our own for the methods zlib, libdeflate and libbz2 do not read: Deflate64
// (method 9, deflate with a 64 KiB window), and the methods of PKZIP 1.x still found in old
// archives: Shrink (method 1, LZW with partial clearing) and Implode (method 6, LZ77 with
// Shannon-Fano trees). Each reads its compressed bytes from a source and hands out the decoded
// bytes in pieces; MemberStream checks the CRC and the size as for every other method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace mizuru::zip::detail {

// Fills `buffer` with up to `size` compressed bytes; 0 when the member's data is used up.
using ByteSource = std::function<std::size_t(unsigned char *buffer, std::size_t size)>;

// The data does not decode: a code that means nothing, a tree that does not add up, a match
// reaching back before what exists, or the data ending too soon.
class CorruptData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MethodDecoder {
public:
    virtual ~MethodDecoder() = default;
    // Decodes up to `size` bytes into `out`; 0 at the end of the data. Throws CorruptData.
    virtual std::size_t read(unsigned char *out, std::size_t size) = 0;
};

// Deflate64 ends at its last block.
std::unique_ptr<MethodDecoder> makeDeflate64Decoder(ByteSource source);
// Shrink and Implode have no end marker: they end after `size` bytes (the member's size).
std::unique_ptr<MethodDecoder> makeShrinkDecoder(ByteSource source, uint64_t size);
// `flags`: the member's general purpose flags (bit 1: an 8 KiB window, else 4 KiB; bit 2: three
// trees, literals coded too, else two).
std::unique_ptr<MethodDecoder> makeImplodeDecoder(ByteSource source, uint64_t size, uint16_t flags);

}  // namespace mizuru::zip::detail
