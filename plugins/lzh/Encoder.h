// The -lh5- / -lh6- / -lh7- encoder: LZ77 with hash chains and lazy matching, static Huffman
// blocks. Works through a sliding buffer, so memory is bounded (under 1 MiB for -lh7-)
// whatever the input size.
#pragma once

#include <cstdint>

#include "plugins/lzh/Decoder.h"
#include "plugins/lzh/Files.h"

namespace mizuru::lzh {

struct EncodeResult {
    bool fitted = true;  // false: the output would have exceeded the limit; stopped
    uint64_t compressedSize = 0;
    uint64_t originalSize = 0;
    uint16_t crc = 0;  // CRC-16 of the input (when fitted)
};

// How hard the match finder looks and how blocks are cut.
struct EncoderTuning {
    int maxChain = 256;          // candidates looked at per position
    int niceLength = 256;        // a match this long ends the search
    int lazyLength = 128;        // no lazy search after a match this long
    int goodLength = 32;         // after a match this long the lazy search looks a quarter as far
    int blockSymbols = 65535;    // symbols collected before they are cut into blocks
    int minBlockSymbols = 1024;  // the smallest block the cutting makes

    // Settings measured on bench/lzh's corpus to compress at least as well as `lha` (jlha)
    // while packing several times faster. The larger windows have longer chains: they look
    // at fewer candidates and stop the lazy search sooner.
    static EncoderTuning forWindow(int dictionaryBits) {
        EncoderTuning t;
        if (dictionaryBits >= 15) {
            t.maxChain = 128;
            t.niceLength = 128;
            t.lazyLength = 64;
            t.goodLength = 16;
        }
        return t;
    }
};

// Encodes all of `source` for a window of 2^dictionaryBits bytes (13: -lh5-, 15: -lh6-,
// 16: -lh7-). Stops early with fitted = false when more than `limit` bytes would be written.
EncodeResult encodeLh(int dictionaryBits, ByteSource &source, ByteSink &sink, uint64_t limit, const Progress &progress,
                      const EncoderTuning &tuning);

}  // namespace mizuru::lzh
