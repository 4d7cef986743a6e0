// Compressing one member's data in pieces that worker threads handle at the same time, and
// putting the pieces together into the one gzip member or one bzip2 stream the format wants.
//
// gzip: each chunk is raw Deflate primed with the 32 KiB before it and ended by a sync flush
// (byte-aligned, not final); the member ends with an empty final block, the CRC-32 combined
// from the chunks' CRCs and the length. bzip2: each chunk is small enough to be exactly one
// block; its block bits are cut out of a one-block stream and spliced, bit-aligned, into the
// member's stream, whose CRC is combined from the block CRCs. Either result is an ordinary
// stream that gzip and bzip2 read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plugins/bga/HeaderCodec.h"
#include "plugins/bga/Streams.h"

namespace mizuru::bga {

inline constexpr int kDefaultGzipLevel = 6;
inline constexpr int kDefaultBzip2Level = 9;  // the block size in 100 kB steps
inline constexpr std::size_t kGzipChunk = 256 * 1024;
inline constexpr std::size_t kGzipDictionary = 32 * 1024;

// The input a bzip2 chunk is read in: one block's worth.
std::size_t bzip2ChunkCapacity(int level) noexcept;

// The longest prefix of `data` that libbz2 puts into a single block at `level` (its run-length
// encoding may grow the data by up to a quarter).
std::size_t bzip2BlockFit(const uint8_t *data, std::size_t size, int level) noexcept;

struct CompressedChunk {
    std::vector<uint8_t> bytes;
    uint64_t bitLength = 0;  // bzip2: how many bits of `bytes` the block takes
    uint32_t crc = 0;        // gzip: CRC-32 of the input; bzip2: the block CRC
    std::size_t inputSize = 0;
};

// Raw Deflate of `input` at `level`, continuing after `dictionary` (the bytes before it, at
// most 32 KiB), ended by a sync flush.
CompressedChunk deflateChunk(const uint8_t *dictionary, std::size_t dictionarySize, const uint8_t *input,
                             std::size_t size, int level);

// One bzip2 block of `input` (which must fit one block: bzip2BlockFit).
CompressedChunk bzip2Block(const uint8_t *input, std::size_t size, int level);

// The bzip2 stream CRC of a complete stream, read from its last bytes (`tail`, the stream's last
// `size` bytes, at least 11 when the stream is that long); std::nullopt when no end-of-stream
// marker is found there. `paddingBits` gets the number of zero bits after the CRC.
std::optional<uint32_t> bzip2StreamCrc(const uint8_t *tail, std::size_t size, unsigned *paddingBits = nullptr);

// libbz2's allocation callbacks (bz_stream's bzalloc and bzfree): the large blocks a stream
// takes (up to 7.6 MB at level 9) are kept per thread and handed to its next stream, instead of
// being mapped, faulted in and unmapped for every member and every block.
void *bzip2Allocate(void *opaque, int items, int size);
void bzip2Free(void *opaque, void *block);

// Writes one member's compressed data to `out` from chunks given in order.
class PayloadAssembler {
public:
    PayloadAssembler(Method method, int level, OutputFile &out);
    void begin();
    void add(const CompressedChunk &chunk);
    // Writes the end of the stream; returns the bytes written since begin().
    uint64_t end();

private:
    void putBits(const uint8_t *bits, uint64_t count);
    Method method_;
    int level_;
    OutputFile &out_;
    uint64_t start_ = 0;
    uint32_t crc_ = 0;
    uint64_t length_ = 0;
    // bzip2: the bits of a byte not yet complete, high bits first.
    uint8_t pendingByte_ = 0;
    unsigned pendingBits_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace mizuru::bga
