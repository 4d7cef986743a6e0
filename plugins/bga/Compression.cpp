/*
 * Turns pieces of a member's input into CompressedChunk values and joins them, in input order,
 * into one gzip or bzip2 payload. deflateChunk and bzip2Block keep their reusable state, a deflate
 * stream and a cache of libbz2 blocks, in thread_local objects, so calls on different threads need
 * no lock. A bzip2 piece has to be cut with bzip2BlockFit first, since bzip2Block throws unless
 * libbz2 makes exactly one block of it. PayloadAssembler is the sequential half: begin(), add()
 * for each chunk, then end(), carrying the running CRC and any unfinished byte from call to call.
 */
#include "plugins/bga/Compression.h"

#include <algorithm>
#include <bzlib.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <zlib.h>

namespace mizuru::bga {

namespace {

// Both marks are 48 bits long and may start at any bit of a byte, which is why they are looked for
// with bitsAt rather than by comparing bytes.
constexpr uint64_t kBlockMagic = 0x314159265359ULL;
constexpr uint64_t kEndMagic = 0x177245385090ULL;

// libbz2 closes a block once it holds this many bytes after its run-length encoding; a few bytes
// of margin keep the last run inside.
std::size_t bzip2BlockBudget(int level) noexcept { return static_cast<std::size_t>(level) * 100000 - 19 - 6; }

// Bits [from, from + count) of `data`, high bit first, as a number (count <= 64).
uint64_t bitsAt(const uint8_t *data, uint64_t from, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Bit 10, for example, lies in byte 10 >> 3 = 1 and is shifted down by 7 - (10 & 7) = 5.
        const uint64_t bit = from + i;
        value = (value << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return value;
}

// A deflate stream per worker thread, kept between chunks (allocating one costs more than a
// small chunk).
struct ThreadDeflater {
    z_stream stream{};
    // -1 means that `stream` is not initialised, so there is nothing for deflateEnd to release.
    int level = -1;
    ~ThreadDeflater() {
        if (level >= 0) deflateEnd(&stream);
    }
    z_stream &forLevel(int wanted) {
        if (level != wanted) {
            if (level >= 0) deflateEnd(&stream);
            // Cleared before the new initialisation: if that throws, the destructor must not end a
            // stream that no longer exists.
            level = -1;
            stream = z_stream{};
            // Negative window bits select raw Deflate with a 32 KiB window and no header or
            // trailer, so that chunks can be written one after another.
            if (deflateInit2(&stream, wanted, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
            level = wanted;
        } else {
            // Keeps the allocations but forgets the previous chunk's history, so the dictionary
            // has to be set again after every call.
            deflateReset(&stream);
        }
        return stream;
    }
};

// Blocks libbz2 freed on this thread, kept for its next stream.
class BlockCache {
public:
    ~BlockCache() {
        for (auto &[size, block] : spare_) std::free(block);
    }
    // Reuses a spare only if its size is exactly the same, and does not clear it. A failed malloc
    // gives null, which is not recorded.
    void *take(std::size_t size) {
        void *block = nullptr;
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if (it->first == size) {
                block = it->second;
                spare_.erase(it);
                break;
            }
        }
        if (!block) block = std::malloc(size);
        // give() receives only the pointer, so the size needed for later reuse is remembered here.
        if (block) live_.emplace_back(size, block);
        return block;
    }
    // Finds the block's size in live_ and moves the entry to spare_, or frees the block when the
    // spares are full. A pointer that live_ does not hold, null included, goes straight to
    // std::free.
    void give(void *block) {
        for (auto it = live_.begin(); it != live_.end(); ++it) {
            if (it->second != block) continue;
            if (spare_.size() < kSpares)
                spare_.push_back(*it);
            else
                std::free(block);
            live_.erase(it);
            return;
        }
        std::free(block);
    }

private:
    static constexpr std::size_t kSpares = 8;  // a stream takes at most four
    std::vector<std::pair<std::size_t, void *>> live_, spare_;
};

thread_local BlockCache blockCache;

void put32le(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void *bzip2Allocate(void *, int items, int size) {
    return blockCache.take(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}

void bzip2Free(void *, void *block) { blockCache.give(block); }

// At level 9 this is 900000 while the block budget is 899975, so bzip2BlockFit may accept less
// than a full read; the rest then belongs to the next chunk.
std::size_t bzip2ChunkCapacity(int level) noexcept { return static_cast<std::size_t>(level) * 100000; }

std::size_t bzip2BlockFit(const uint8_t *data, std::size_t size, int level) noexcept {
    // libbz2's first stage writes a run of 4 to 255 equal bytes as 5 bytes; longer runs are cut
    // into runs of 255.
    const std::size_t budget = bzip2BlockBudget(level);
    // Counts bytes as they stand after the run-length stage, while i counts input bytes.
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < size) {
        std::size_t j = i + 1;
        while (j < size && data[j] == data[i] && j - i < 255) ++j;
        const std::size_t run = j - i;
        // A run of 4 costs 5 bytes, the worst growth; 600 equal bytes are cut into 255 + 255 + 90
        // and cost 15.
        const std::size_t cost = run < 4 ? run : 5;
        // At level 1 the budget is 99975: with 99972 used, a run of 10 does not fit, but 3 of its
        // bytes do; with 99974 used, only 1 does.
        if (used + cost > budget) {
            // Part of the run still fits: at most 3 bytes, which cost no more than they are.
            return i + std::min(budget - used, std::size_t{3});
        }
        used += cost;
        i = j;
    }
    return size;
}

// The dictionary only fills the window, so matches can reach back into the preceding input without
// adding output. The CRC starts from 0 and covers this chunk alone; PayloadAssembler::add combines
// it with the others.
CompressedChunk deflateChunk(const uint8_t *dictionary, std::size_t dictionarySize, const uint8_t *input,
                             std::size_t size, int level) {
    thread_local ThreadDeflater deflater;
    z_stream &z = deflater.forLevel(level);
    if (dictionarySize > 0 && deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionarySize)) != Z_OK)
        throw std::runtime_error("deflateSetDictionary failed");
    CompressedChunk chunk;
    chunk.inputSize = size;
    chunk.crc = static_cast<uint32_t>(crc32(0L, input, static_cast<uInt>(size)));
    // deflateBound reckons with Z_FINISH, not a sync flush, hence the margin; the loop grows the
    // buffer should that still be too small.
    chunk.bytes.resize(deflateBound(&z, size) + 64);
    z.next_in = const_cast<uint8_t *>(input);
    z.avail_in = static_cast<uInt>(size);
    std::size_t produced = 0;
    for (;;) {
        // Set anew on each round, because resize may have moved the buffer.
        z.next_out = chunk.bytes.data() + produced;
        z.avail_out = static_cast<uInt>(chunk.bytes.size() - produced);
        const int result = deflate(&z, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, which more output space resolves.
        if (result != Z_OK && result != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
        produced = chunk.bytes.size() - z.avail_out;
        if (z.avail_out != 0 && z.avail_in == 0) break;  // all input taken and the flush complete
        chunk.bytes.resize(chunk.bytes.size() * 2);
    }
    chunk.bytes.resize(produced);
    chunk.bitLength = produced * 8;
    return chunk;
}

// Compresses `input` as a whole stream and cuts the block's bits out of it. Empty input yields a
// stream without a block and so ends in the logic_error.
CompressedChunk bzip2Block(const uint8_t *input, std::size_t size, int level) {
    bz_stream bz{};
    bz.bzalloc = bzip2Allocate;
    bz.bzfree = bzip2Free;
    if (BZ2_bzCompressInit(&bz, level, 0, 0) != BZ_OK) throw std::bad_alloc();
    // This is libbz2's own bound for the output (1% plus 600 bytes), so a single BZ_FINISH call
    // must reach BZ_STREAM_END.
    const std::size_t capacity = size + size / 100 + 600;
    const auto stream = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    bz.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(input));
    bz.avail_in = static_cast<unsigned>(size);
    bz.next_out = reinterpret_cast<char *>(stream.get());
    bz.avail_out = static_cast<unsigned>(capacity);
    const int result = BZ2_bzCompress(&bz, BZ_FINISH);
    const std::size_t produced = capacity - bz.avail_out;
    // Ended before the result is checked, so the throw below does not leave the stream's blocks
    // allocated.
    BZ2_bzCompressEnd(&bz);
    if (result != BZ_STREAM_END) throw std::runtime_error("BZ2_bzCompress failed: " + std::to_string(result));

    // "BZh" and the level digit, then the block from byte 4, then the end marker, the stream CRC
    // and zero padding. With one block, the stream CRC equals the block CRC.
    unsigned padding = 0;
    std::optional<uint32_t> streamCrc;
    uint32_t blockCrc = 0;
    // The sizes are the 4-byte header, then mark and CRC of the block, then mark and CRC of the
    // stream end. The block mark starts at bit 32, its CRC at 32 + 48 = 80.
    if (produced >= 4 + 10 + 10 && bitsAt(stream.get(), 32, 48) == kBlockMagic) {
        blockCrc = static_cast<uint32_t>(bitsAt(stream.get(), 80, 32));
        // 11 bytes hold the 80 bits of mark and CRC plus up to 7 bits of padding.
        streamCrc = bzip2StreamCrc(stream.get() + produced - 11, 11, &padding);
    }
    if (!streamCrc || *streamCrc != blockCrc) throw std::logic_error("libbz2 did not make exactly one block");
    CompressedChunk chunk;
    chunk.inputSize = size;
    chunk.crc = blockCrc;
    // A 50-byte stream with 3 padding bits leaves 46 * 8 - 3 - 80 = 285 bits, stored in 36 bytes.
    // The last byte then also holds 3 bits of the end marker, so readers must go by bitLength.
    chunk.bitLength = (produced - 4) * 8 - padding - 80;
    chunk.bytes.assign(stream.get() + 4, stream.get() + 4 + (chunk.bitLength + 7) / 8);
    return chunk;
}

std::optional<uint32_t> bzip2StreamCrc(const uint8_t *tail, std::size_t size, unsigned *paddingBits) {
    const uint64_t totalBits = static_cast<uint64_t>(size) * 8;
    for (unsigned padding = 0; padding < 8; ++padding) {
        // Keeps the unsigned subtraction below from wrapping when the tail is too short for this
        // padding.
        if (totalBits < 80 + padding) break;
        const uint64_t at = totalBits - padding - 80;
        if (bitsAt(tail, at, 48) != kEndMagic) continue;
        // Nonzero bits after the CRC mean that the mark matched by chance or the padding is a
        // wrong guess.
        if (padding && bitsAt(tail, totalBits - padding, padding) != 0) continue;
        if (paddingBits) *paddingBits = padding;
        return static_cast<uint32_t>(bitsAt(tail, at + 48, 32));
    }
    return std::nullopt;
}

// Writes nothing yet; `out` is kept by reference and must outlive the assembler.
PayloadAssembler::PayloadAssembler(Method method, int level, OutputFile &out)
    : method_(method), level_(level), out_(out) {}

// Resets all running state, so one assembler can write several members in turn.
void PayloadAssembler::begin() {
    start_ = out_.position();
    crc_ = 0;
    length_ = 0;
    pendingBits_ = 0;
    pendingByte_ = 0;
    if (method_ == Method::Gzip) {
        // No name, no time (the member header has it), made on Unix.
        const uint8_t extraFlags = level_ == 9 ? 2 : level_ == 1 ? 4 : 0;
        const uint8_t head[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, extraFlags, 3};
        out_.write(head, sizeof head);
    } else {
        const uint8_t head[4] = {'B', 'Z', 'h', static_cast<uint8_t>('0' + level_)};
        out_.write(head, sizeof head);
    }
}

// Both CRC combinations depend on order, so chunks must arrive in the order of their input,
// whichever thread finished first.
void PayloadAssembler::add(const CompressedChunk &chunk) {
    length_ += chunk.inputSize;
    if (method_ == Method::Gzip) {
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, chunk.crc, static_cast<z_off_t>(chunk.inputSize)));
        out_.write(chunk.bytes.data(), chunk.bytes.size());
    } else {
        // Rotates left by one bit, then XORs: 0x80000001 becomes 0x00000003, and with a block CRC
        // of 0x10 the result is 0x13.
        crc_ = ((crc_ << 1) | (crc_ >> 31)) ^ chunk.crc;
        putBits(chunk.bytes.data(), chunk.bitLength);
    }
}

void PayloadAssembler::putBits(const uint8_t *bits, uint64_t count) {
    const std::size_t whole = static_cast<std::size_t>(count / 8);
    const unsigned rest = static_cast<unsigned>(count % 8);
    if (pendingBits_ == 0) {
        out_.write(bits, whole);
    } else {
        // Every byte straddles two output bytes.
        scratch_.resize(whole);
        const unsigned shift = pendingBits_;
        uint8_t carry = pendingByte_;
        for (std::size_t i = 0; i < whole; ++i) {
            // With 3 pending bits 101 and input byte 11001101, the output is 10111001 and the
            // carry 10100000.
            scratch_[i] = static_cast<uint8_t>(carry | (bits[i] >> shift));
            carry = static_cast<uint8_t>(bits[i] << (8 - shift));
        }
        out_.write(scratch_.data(), whole);
        // Whole bytes leave the number of pending bits unchanged; only their values are new.
        pendingByte_ = carry;
    }
    // bits[whole] is read only when there are bits left over, so a count divisible by 8 never
    // reads past the data.
    for (unsigned i = 0; i < rest; ++i) {
        const unsigned bit = (bits[whole] >> (7 - i)) & 1u;
        pendingByte_ = static_cast<uint8_t>(pendingByte_ | (bit << (7 - pendingBits_)));
        if (++pendingBits_ == 8) {
            out_.write(&pendingByte_, 1);
            pendingByte_ = 0;
            pendingBits_ = 0;
        }
    }
}

uint64_t PayloadAssembler::end() {
    if (method_ == Method::Gzip) {
        // An empty final block with fixed codes closes the Deflate stream the sync-flushed
        // chunks left open; then CRC-32 and length.
        uint8_t trailer[10] = {0x03, 0x00};
        put32le(trailer + 2, crc_);
        // The cast keeps the length modulo 2^32, as the gzip trailer defines it.
        put32le(trailer + 6, static_cast<uint32_t>(length_));
        out_.write(trailer, sizeof trailer);
    } else {
        uint8_t marker[10];
        // Unlike the gzip trailer, bzip2 numbers go high byte first: i = 0 shifts by 40 and gives
        // 0x17.
        for (int i = 0; i < 6; ++i) marker[i] = static_cast<uint8_t>(kEndMagic >> (40 - 8 * i));
        for (int i = 0; i < 4; ++i) marker[6 + i] = static_cast<uint8_t>(crc_ >> (24 - 8 * i));
        putBits(marker, 80);
        // The unused low bits of pendingByte_ are still 0 and become the stream's padding.
        if (pendingBits_) {
            out_.write(&pendingByte_, 1);
            pendingBits_ = 0;
            pendingByte_ = 0;
        }
    }
    return out_.position() - start_;
}

}  // namespace mizuru::bga
