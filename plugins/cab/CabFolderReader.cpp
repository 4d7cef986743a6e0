/*
 * Decodes one folder as a single forward stream of bytes, from which members are cut by offset and
 * length. Blocks are read in order and decoded on worker threads, which record the outcome in each
 * block's state instead of throwing. The calling thread takes the blocks back in order, turns bad
 * states into errors and redoes with zlib those that may need earlier data. It alone keeps the
 * history, because that is complete only once the blocks before have been taken. copy() must
 * therefore be called with rising offsets.
 */
#include "plugins/cab/CabFolderReader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plugins/cab/CabReader.h"
#include "plugins/common/ByteBuffer.h"
#include "plugins/common/Deflate.h"
#include "plugins/common/OrderedWork.h"

namespace mizuru::cab {
namespace {

constexpr std::size_t kBlockHeaderSize = 8;
constexpr std::size_t kHistory = 32768;

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: an int shifted by 24 would overflow for a byte of 0x80 or
// more.
uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// NeedsHistory is not yet an error: it means libdeflate failed on the block alone, which a
// reference into earlier data and plain damage both cause.
enum class BlockState { Decoded, BadChecksum, NeedsHistory, Corrupt };

// A stored block leaves `output` unused and is handed over straight from `raw`.
struct Block {
    plugin::ByteBuffer raw;  // the block's data as stored
    uint32_t checksum = 0;
    std::size_t unpacked = 0;
    plugin::ByteBuffer output;
    BlockState state = BlockState::Decoded;
};

// One for each worker, as a libdeflate decompressor must not be used by two threads at once.
struct BlockWorker {
    plugin::DeflateDecompressor decompressor = plugin::newDeflateDecompressor();
};

// pread may return less than asked, so it loops until `size` bytes have come. It does not move the
// descriptor's file position, and a size of 0 reads nothing.
void readExactly(int fd, uint64_t offset, unsigned char *out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw ArchiverError(MZ_ERROR_CANNOT_READ, std::string("cannot read cabinet: ") + std::strerror(errno));
        if (got == 0) throw ArchiverError(MZ_ERROR_EOF, "cabinet ends inside its data");
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

// Runs on a worker thread and touches only its own block and worker. A checksum of 0 means the
// block carries none, so the comparison is skipped.
void decode(Block &block, BlockWorker &worker, bool mszip) {
    const std::size_t packed = block.raw.size();
    if (block.checksum != 0 && dataBlockChecksum(block.raw.data(), static_cast<uint16_t>(packed),
                                                 static_cast<uint16_t>(block.unpacked)) != block.checksum) {
        block.state = BlockState::BadChecksum;
        return;
    }
    if (!mszip) {
        block.state = packed == block.unpacked ? BlockState::Decoded : BlockState::Corrupt;
        return;
    }
    // This also guarantees the two bytes that decodeWithHistory later skips and subtracts without
    // testing again.
    if (packed < 2 || block.raw[0] != 'C' || block.raw[1] != 'K') {
        block.state = BlockState::Corrupt;
        return;
    }
    // With no place given for the actual size, libdeflate reports success only when the output is
    // filled exactly, so a block that comes out short goes on to zlib too.
    block.output.resize(block.unpacked);
    const libdeflate_result result = libdeflate_deflate_decompress(
        worker.decompressor.get(), block.raw.data() + 2, packed - 2, block.output.data(), block.unpacked, nullptr);
    // Anything but success may be a reference into the block before: zlib decides.
    block.state = result == LIBDEFLATE_SUCCESS ? BlockState::Decoded : BlockState::NeedsHistory;
}

}  // namespace

struct FolderReader::Work {
    Work(int fd, const CabLayout &layout, const FolderLayout &folder)
        : fd(fd),
          mszip((folder.typeCompress & 0x000F) == 1),
          reserve(layout.dataReserve),
          next(layout.base + folder.dataOffset),
          blocksLeft(folder.blockCount),
          blocks(
              plugin::workerCount(folder.blockCount), plugin::workerCount(folder.blockCount) * 4 + 2,
              [this](Block &block) { return make(block); },
              [this](Block &block, BlockWorker &worker) { decode(block, worker, mszip); },
              [] { return std::make_unique<BlockWorker>(); }) {}

    ~Work() {
        if (inflating) inflateEnd(&inflater);
    }

    // Reads one block without decoding it; false ends the stream. With `next` at 1000, a reserve
    // of 4 and 500 packed bytes, the data is read at 1012 and `next` becomes 1512.
    bool make(Block &block) {
        if (blocksLeft == 0) return false;
        unsigned char header[kBlockHeaderSize];
        readExactly(fd, next, header, sizeof header);
        block.checksum = le32(header);
        block.unpacked = le16(header + 6);
        block.raw.resize(le16(header + 4));
        readExactly(fd, next + sizeof header + reserve, block.raw.data(), block.raw.size());
        next += sizeof header + reserve + block.raw.size();
        --blocksLeft;
        return true;
    }

    // Decodes a block that refers back into the data before it, with zlib given that data.
    bool decodeWithHistory(Block &block) {
        // Negative window bits select raw deflate, as the blocks have no zlib header. The inflater
        // is made at the first need and then reset, since many folders never use it.
        if (!inflating) {
            if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
            inflating = true;
        } else {
            inflateReset(&inflater);
        }
        // The history can exceed 32 KiB after a swap with a larger block, so its tail is taken;
        // zlib wants the bytes nearest to the new data.
        const std::size_t kept = std::min(history.size(), kHistory);
        if (kept > 0 &&
            inflateSetDictionary(&inflater, history.data() + history.size() - kept, static_cast<uInt>(kept)) != Z_OK) {
            return false;
        }
        block.output.resize(block.unpacked);
        inflater.next_in = block.raw.data() + 2;
        inflater.avail_in = static_cast<uInt>(block.raw.size() - 2);
        inflater.next_out = block.output.data();
        inflater.avail_out = static_cast<uInt>(block.unpacked);
        // The stream must end exactly where the block's size says.
        if (inflate(&inflater, Z_FINISH) != Z_STREAM_END || inflater.avail_out != 0) return false;
        return true;
    }

    // The next block, decoded; its bytes in `current`. Throws for a bad block.
    void advance(const std::string &what) {
        // The finished block enters the history before the next is asked for, because that one may
        // refer to it. Clearing `taken` first keeps a later call from adding the same block twice
        // if something below throws.
        if (mszip && taken) keepHistory(*taken);
        taken = nullptr;
        Block *block = blocks.next();
        if (!block) throw ArchiverError(MZ_ERROR_EOF, "the folder ends inside the data of " + what);
        switch (block->state) {
            case BlockState::Decoded: break;
            case BlockState::BadChecksum: throw ArchiverError(MZ_ERROR_FILE_CRC, "data checksum mismatch in " + what);
            case BlockState::NeedsHistory:
                // Success leaves the switch as for a decoded block; failure falls through, as the
                // data is then bad even with its history.
                if (decodeWithHistory(*block)) break;
                [[fallthrough]];
            case BlockState::Corrupt:
                throw ArchiverError(MZ_ERROR_HUFFMAN_CODE, "compressed data is corrupt in " + what);
        }
        taken = block;
        current = mszip ? block->output.data() : block->raw.data();
        currentSize = block->unpacked;
        used = 0;
    }

    // Keeps the last 32 KiB of the folder's data, for a later block that refers back: a whole
    // block's output changes places with the buffer of the history before it.
    void keepHistory(Block &block) {
        // Swapping avoids a copy. The block receives the old buffer, which decode() resizes before
        // it is filled again.
        if (block.unpacked >= kHistory) {
            history.swap(block.output);
            return;
        }
        // A short block is appended and the front trimmed: 32768 bytes kept plus 1000 new ones
        // make 33768, and the oldest 1000 go.
        history.insert(history.end(), block.output.begin(), block.output.begin() + block.unpacked);
        if (history.size() > kHistory) history.erase(history.begin(), history.end() - kHistory);
    }

    int fd;
    bool mszip;
    uint8_t reserve;
    uint64_t next;  // where the next block's header is
    uint32_t blocksLeft;
    plugin::ByteBuffer history;
    Block *taken = nullptr;  // the block being handed over
    z_stream inflater{};
    bool inflating = false;
    const unsigned char *current = nullptr;  // the decoded block being handed over
    std::size_t currentSize = 0;
    std::size_t used = 0;
    plugin::OrderedWork<Block, BlockWorker> blocks;  // last: its threads stop first
};

FolderReader::FolderReader(int fd, const CabLayout &layout, const FolderLayout &folder)
    : work_(std::make_unique<Work>(fd, layout, folder)) {}

// Defined here because unique_ptr needs the complete type of Work to delete it.
FolderReader::~FolderReader() = default;

// For offset 40000 and length 10000 from position 0, with blocks of 32768: the first block and
// 7232 bytes of the second are dropped, then 10000 are written. The rest of that block stays for
// the next call.
void FolderReader::copy(uint64_t offset, uint64_t length, ByteSink &sink, const std::string &what) {
    Work &w = *work_;
    const uint64_t end = offset + length;
    while (position_ < end) {
        // An empty block makes n zero, and the next pass moves on to the block after it.
        if (w.used == w.currentSize) w.advance(what);
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(w.currentSize - w.used, end - position_));
        if (position_ < offset) {
            n = static_cast<std::size_t>(std::min<uint64_t>(n, offset - position_));  // before the member: dropped
        } else if (!sink.write(w.current + w.used, n)) {
            // The sink's own exception comes first; a refusal without one counts as the user's
            // cancel.
            if (sink.error) std::rethrow_exception(sink.error);
            throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped while decoding " + what);
        }
        w.used += n;
        position_ += n;
    }
}

}  // namespace mizuru::cab
