// Decoding one member's data: -lh0-/-lz4- (stored), -lh1- (adaptive Huffman, 4 KiB window),
// -lh4- .. -lh7- (static Huffman blocks) and LArc's -lz5-/-lzs- (plain LZSS). The decoder reads at most the member's
// compressed size from the source and stops after its original size, so a corrupt stream ends with an error, never a
// hang or a read past the member.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugins/lzh/Files.h"

namespace mizuru::lzh {

// Called with the number of original bytes produced so far; false asks to stop.
using Progress = std::function<bool(uint64_t done)>;

class BitReader;
class History;

bool canDecode(const std::string &method);

// Decodes `compressedSize` bytes of `source` into `originalSize` bytes written to `sink`, and
// returns the CRC-16 of what was written. Throws Error (Method, HuffmanTable, Truncated,
// Cancelled). The caller compares the CRC.
uint16_t decodeMember(const std::string &method, ByteSource &source, uint64_t compressedSize, uint64_t originalSize,
                      ByteSink &sink, const Progress &progress = {});

// The static-Huffman stream of -lh4- .. -lh7- on its own, for formats that share it with other
// window and position-code sizes (ARJ's methods 1 to 3: `np` 17, `pbit` 5, a 26,624-byte
// window): decodes from `in` until `out` has produced `total` bytes; the caller flushes.
// Throws Error (HuffmanTable, Truncated, Cancelled).
void decodeStaticHuffman(BitReader &in, History &out, uint64_t total, int np, int pbit);

}  // namespace mizuru::lzh
