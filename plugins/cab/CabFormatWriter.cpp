/*
 * Writes a cabinet with one folder, joining all items into one stream cut into blocks. Blocks are
 * filled in order, compressed on worker threads and taken back in order by the calling thread,
 * which writes them and reports progress. The data goes out first, at an offset worked out from
 * the stored names, and the headers are written last into the space left before it. They have to
 * wait because the real item sizes, the block count and the total size are known only when the
 * last block is done.
 */
#include "plugins/cab/CabFormatWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "plugins/cab/CabLayout.h"
#include "plugins/common/ByteBuffer.h"
#include "plugins/common/Deflate.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/OrderedWork.h"
#include "plugins/common/UniqueFd.h"
#include "plugins/common/Utf8.h"

namespace mizuru::cab {
namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFolderEntrySize = 8;
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kBlockHeaderSize = 8;
constexpr int kMsZipLevel = 6;  // gcab's (zlib's default); libdeflate's packs tighter at the same level
constexpr std::size_t kWriteBuffer = 256 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;

// Low byte first, as the format's numbers are little-endian: 0x1234 is stored as 34 12.
void put16(std::string &out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string &out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

// One data block: read in order, compressed on any thread.
struct Block {
    plugin::ByteBuffer input = plugin::ByteBuffer(kBlockSize);
    std::size_t unpacked = 0;
    plugin::ByteBuffer output;  // "CK" and the deflate stream; unused when stored
    bool stored = false;
    std::size_t packed = 0;
    uint32_t checksum = 0;
    // These three fields travel with the block because the stream has read further ahead by the
    // time the block is written; progress must describe the block, not the reader.
    std::size_t itemsBegun = 0;  // items whose data has begun by the end of this block
    std::size_t lastItem = 0;    // the item whose bytes end the block
    uint64_t lastItemDone = 0;   // that item's bytes read by the end of the block

    const unsigned char *data() const { return stored ? input.data() : output.data(); }
};

// One for each worker, since a libdeflate compressor cannot be shared by threads at work.
struct BlockWorker {
    plugin::DeflateCompressor compressor;  // MSZIP only
};

// Reads the items one after another as one stream, a block at a time.
class FolderStream {
public:
    // Keeps a reference to the items, which must outlive the stream.
    explicit FolderStream(const std::vector<CabinetItem> &items) : items_(items), sizes_(items.size(), 0) {}

    // Fills a block across item borders, so small files share one and only the last block may be
    // short. Returns false when no bytes are left, even if empty items were passed on the way.
    bool fill(Block &block) {
        block.unpacked = 0;
        while (block.unpacked < kBlockSize && next_ < items_.size()) {
            const ssize_t got = read(block.input.data() + block.unpacked, kBlockSize - block.unpacked);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                throw ArchiverError(MZ_ERROR_CANNOT_READ,
                                    plugin::errnoMessage("cannot read", items_[next_].displaySource, errno));
            }
            // End of this item, or an empty one: its size stays as counted and the same block goes
            // on with the next.
            if (got == 0) {
                fd_.reset();
                ++next_;
                continue;
            }
            block.unpacked += static_cast<std::size_t>(got);
            sizes_[next_] += static_cast<uint64_t>(got);
            block.lastItem = next_;
            block.lastItemDone = sizes_[next_];
            total_ += static_cast<uint64_t>(got);
            // Checked against the bytes really read, since a file may have grown after its size
            // was taken.
            if (sizes_[next_] > kMaxFolderBytes || total_ > kMaxFolderBytes) {
                throw ArchiverError(MZ_ERROR_ADD_TO_LARGE,
                                    items_[next_].displaySource + " grew while packing: the cabinet's folder is full");
            }
        }
        // Items before next_ have begun; the current one counts too if its file is open or bytes
        // were taken from it. If item 0 ended in this block and item 1 filled the rest, next_ is 1
        // and the result 2.
        block.itemsBegun = next_ + (fd_ || (next_ < items_.size() && sizes_[next_] > 0) ? 1 : 0);
        return block.unpacked > 0;
    }

    // The bytes each item held when it was read (after the last block).
    const std::vector<uint64_t> &sizes() const { return sizes_; }

private:
    // Reads on in the current item: from its file, or its range of an open file.
    ssize_t read(unsigned char *data, std::size_t size) {
        const CabinetItem &item = items_[next_];
        // A named file is read until its end, whatever size was planned, while a range of an open
        // descriptor stops after item.size bytes. The 0 returned there looks like an end of file
        // to fill().
        if (item.sourceFd < 0) {
            // Opened at the first read and closed at its end, so that at most one source file is
            // open however many items there are.
            if (!fd_) open();
            return ::read(fd_.get(), data, size);
        }
        const uint64_t done = sizes_[next_];
        size = static_cast<std::size_t>(std::min<uint64_t>(size, item.size - done));
        return size == 0 ? 0 : ::pread(item.sourceFd, data, size, static_cast<off_t>(item.sourceOffset + done));
    }

    void open() {
        const CabinetItem &item = items_[next_];
        fd_.reset(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) {
            throw ArchiverError(plugin::codeForErrno(errno, MZ_ERROR_FILE_OPEN),
                                plugin::errnoMessage("cannot read", item.displaySource, errno));
        }
        // Only a hint for read-ahead; its result does not matter.
        posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    const std::vector<CabinetItem> &items_;
    std::vector<uint64_t> sizes_;
    uint64_t total_ = 0;
    std::size_t next_ = 0;  // the item being read
    plugin::UniqueFd fd_;
};

// Runs on a worker thread. A stored block points at its input instead of copying it, which is why
// data() chooses by `stored`.
void compress(Block &block, BlockWorker &worker, Method method) {
    if (method == Method::Stored) {
        block.stored = true;
        block.packed = block.unpacked;
    } else {
        block.stored = false;
        // libmspack refuses a block whose distance code is empty: completed as zlib writes it.
        const std::size_t end =
            plugin::deflateForEveryReader(worker.compressor.get(), block.input.data(), block.unpacked, block.output, 2);
        if (end == 0) throw ArchiverError(MZ_ERROR_UNEXPECTED, "a data block did not compress");
        // The first two bytes of the output were left free for this mark, and `end` includes them.
        // It must be in place before the checksum below, which covers it.
        block.output[0] = 'C';
        block.output[1] = 'K';
        block.packed = end;
    }
    block.checksum =
        dataBlockChecksum(block.data(), static_cast<uint16_t>(block.packed), static_cast<uint16_t>(block.unpacked));
}

// Appends to the file from a given offset through a buffer.
class Output {
public:
    // Begins at `start` and leaves a gap before it for the headers. The descriptor's file position
    // is used from here on, so nothing else may move it until the last flush.
    Output(int fd, const std::string &path, uint64_t start) : fd_(fd), path_(path), written_(start) {
        if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
            throw ArchiverError(MZ_ERROR_CANNOT_WRITE, plugin::errnoMessage("cannot write", path, errno));
        }
        buffer_.reserve(kWriteBuffer);
    }
    void write(const void *data, std::size_t size) {
        // Flushes first when the piece would not fit. A piece larger than the whole buffer would
        // still be taken, the vector growing for it.
        if (buffer_.size() + size > kWriteBuffer) flush();
        const auto *bytes = static_cast<const char *>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        written_ += size;
    }
    // Nothing flushes on destruction: the owner must call this after the last write.
    void flush() {
        plugin::writeAll(fd_, buffer_.data(), buffer_.size(), path_);
        buffer_.clear();
    }
    // Counts the buffered bytes too, so it gives the file's final length even before a flush.
    uint64_t end() const { return written_; }

private:
    int fd_;
    const std::string &path_;
    std::vector<char> buffer_;
    uint64_t written_;
};

// The header, the folder and the file table, for data blocks beginning at `dataStart`.
std::string headers(const std::vector<CabinetItem> &items, const std::vector<uint64_t> &sizes, Method method,
                    uint64_t cabinetSize, uint64_t dataStart, std::size_t blocks) {
    // The fields are appended in file order with no offsets named, so adding, dropping or moving
    // one shifts everything after it. The result must come to exactly `dataStart` bytes.
    std::string out;
    out += "MSCF";
    put32(out, 0);
    put32(out, static_cast<uint32_t>(cabinetSize));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(kHeaderSize + kFolderEntrySize));  // the file table
    put32(out, 0);
    out += static_cast<char>(3);  // version 1.3
    out += static_cast<char>(1);
    put16(out, 1);  // folders
    put16(out, static_cast<uint16_t>(items.size()));
    put16(out, 0);  // flags: no reserve, no set
    put16(out, 0);  // set id
    put16(out, 0);  // number in the set
    put32(out, static_cast<uint32_t>(dataStart));
    put16(out, static_cast<uint16_t>(blocks));
    put16(out, method == Method::MsZip ? 1 : 0);
    // An item's offset is the sum of the sizes before it: sizes 100, 0 and 50 give offsets 0, 100
    // and 100.
    uint64_t offset = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CabinetItem &item = items[i];
        // The size as read, not item.size: the offsets have to match the bytes in the blocks.
        put32(out, static_cast<uint32_t>(sizes[i]));
        put32(out, static_cast<uint32_t>(offset));
        put16(out, 0);  // folder
        put16(out, item.dosDate);
        put16(out, item.dosTime);
        // The flag tells readers that the name is UTF-8; a plain ASCII name needs none.
        put16(out,
              static_cast<uint16_t>(item.attributes | (plugin::isNonAsciiUtf8(item.storedName) ? kAttrUtf8Name : 0)));
        out += item.storedName;
        out += '\0';
        offset += sizes[i];
    }
    return out;
}

}  // namespace

// Returns the cabinet's length. On a throw the file may hold blocks without headers, so the caller
// must discard it.
uint64_t writeCabinet(int fd, const std::string &path, const std::vector<CabinetItem> &items, Method method,
                      const ProgressFn &progress) {
    uint64_t dataStart = kHeaderSize + kFolderEntrySize;
    uint64_t planned = 0;
    for (const CabinetItem &item : items) {
        // The name's closing zero is counted as well: a single item "a.txt" gives 44 + 16 + 5 + 1
        // = 66. This has to agree with what headers() appends.
        dataStart += kFileEntrySize + item.storedName.size() + 1;
        planned += item.size;
    }

    // Declared before `blocks`, whose threads use it, so that it is destroyed after them.
    FolderStream stream(items);
    // The added 1 covers the last partial block and keeps the count above zero for empty input.
    const unsigned threads = plugin::workerCount(static_cast<std::size_t>(planned / kBlockSize + 1));
    plugin::OrderedWork<Block, BlockWorker> blocks(
        threads, threads * 4 + 2, [&](Block &block) { return stream.fill(block); },
        [method](Block &block, BlockWorker &worker) { compress(block, worker, method); },
        [method] {
            auto worker = std::make_unique<BlockWorker>();
            // Stored blocks leave the compressor null, as compress() does not touch it for them.
            if (method == Method::MsZip) worker->compressor = plugin::newDeflateCompressor(kMsZipLevel);
            return worker;
        });

    Output out(fd, path, dataStart);
    auto send = [&](const CabinetItem &item, Stage stage, uint64_t done) {
        if (!progress) return;
        ProgressEvent event;
        event.stage = stage;
        event.source = item.displaySource;
        event.destination = item.storedName;
        event.size = item.size;
        event.done = done;
        // The throw leaves through the writing loop, and destroying `blocks` ends the work.
        if (!progress(event)) throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped while writing the cabinet");
    };
    std::size_t begun = 0;  // items whose Begin (or Copy) was sent
    auto announce = [&](std::size_t upTo) {
        // Sends each item's first event once and in order, even when several begin in one block; a
        // call with a count already reached does nothing.
        for (; begun < upTo; ++begun) send(items[begun], items[begun].carriedOver ? Stage::Copy : Stage::Begin, 0);
    };
    // No item has this index, so the first block starts a fresh count.
    std::size_t reportedItem = SIZE_MAX;  // the item last reported in process, and how far
    uint64_t reported = 0;
    std::size_t count = 0;
    while (const Block *block = blocks.next()) {
        announce(block->itemsBegun);
        // Within a large file, every MiB.
        if (block->lastItem != reportedItem) {
            reportedItem = block->lastItem;
            reported = 0;
        }
        // Measured from the last report within the same item; a file smaller than the step gets no
        // InProcess event.
        if (block->lastItemDone - reported >= kProgressStep) {
            reported = block->lastItemDone;
            send(items[block->lastItem], Stage::InProcess, reported);
        }
        // The folder's block count is a 16-bit field, so block 65536 cannot be recorded.
        if (++count > 0xFFFF) throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the cabinet's folder is full");
        std::string header;
        put32(header, block->checksum);
        put16(header, static_cast<uint16_t>(block->packed));
        put16(header, static_cast<uint16_t>(block->unpacked));
        out.write(header.data(), header.size());
        out.write(block->data(), block->packed);
    }
    // Empty items after the last data are in no block's count, and with no data at all there is no
    // block; they are announced here.
    announce(items.size());
    out.flush();
    if (out.end() > kMaxCabinetBytes) throw ArchiverError(MZ_ERROR_ADD_TO_LARGE, "the cabinet would pass 2 GiB");

    // Only now are the sizes final, since the stream has been read to its end.
    const std::string table = headers(items, stream.sizes(), method, out.end(), dataStart, count);
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        throw ArchiverError(MZ_ERROR_CANNOT_WRITE, plugin::errnoMessage("cannot write", path, errno));
    }
    // Fills the gap up to `dataStart` and stops just before the first block's header.
    plugin::writeAll(fd, table.data(), table.size(), path);
    return out.end();
}

}  // namespace mizuru::cab
