// Decoding one stretch of member data: method 0 (stored), 1 to 3 (the static-Huffman LZ
// stream LZH's -lh6-/-lh7- use, with a 26,624-byte window) and 4 ("fastest": fixed codes,
// a 15,872-byte window). Reads at most the compressed size and stops after the original size,
// so corrupt data ends in an error, never a hang or a read past the member.
#pragma once

#include <cstdint>

#include "plugins/lzh/Decoder.h"
#include "plugins/lzh/Files.h"

namespace mizuru::arj {

using lzh::ByteSink;
using lzh::ByteSource;
// Called with the original bytes produced so far; false asks to stop.
using Progress = lzh::Progress;

bool canDecode(uint8_t method) noexcept;

// Decodes `compressedSize` bytes of `source` into `originalSize` bytes written to `sink` and
// returns their CRC-32; the caller compares it. Throws lzh::Error (HuffmanTable, Truncated,
// Cancelled, ...) or Error (Method, HeaderBroken).
uint32_t decodeData(uint8_t method, ByteSource &source, uint64_t compressedSize, uint64_t originalSize, ByteSink &sink,
                    const Progress &progress = {});

}  // namespace mizuru::arj
