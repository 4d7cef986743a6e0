// The data of the files being packed, ready for the archive.
//
// The files are read in pieces of up to 1 MiB, one after another in the order they go into the
// archive, and the pieces are compressed with libdeflate on every core at once
// (plugin::OrderedWork); the pieces of one file join into a single deflate stream
// (DeflatePiece.h). A file that fits in one piece is stored instead when deflate does not make
// it smaller. Only a few pieces a thread are read ahead, so memory stays bounded whatever the
// size of the files. The writer takes the pieces on the calling thread, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/common/ByteBuffer.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::zip::detail {

// One piece of a file: read in order, compressed on any thread.
struct Piece {
    std::size_t file = 0;  // index into the pipeline's files
    uint64_t offset = 0;
    plugin::ByteBuffer input;  // its capacity stays from one use to the next
    std::size_t length = 0;    // bytes read
    bool last = false;         // the file ends with this piece
    bool stored = false;       // what goes into the archive is the input as read
    plugin::ByteBuffer output;
    uint32_t crc = 0;
    int systemError = 0;  // reading failed (errno)

    const unsigned char *data() const { return stored ? input.data() : output.data(); }
    std::size_t size() const { return stored ? length : output.size(); }
    // A file of one piece that goes in as read.
    bool wholeFileStored() const { return stored && offset == 0 && last; }
};

struct PieceWorker;

class PackPipeline {
public:
    // Starts reading and compressing `paths` (with their sizes when listed) at `level`: 0 stores
    // the files as read, 1..9 deflates.
    PackPipeline(int level, std::vector<std::string> paths, const std::vector<uint64_t> &sizes);
    ~PackPipeline();  // stops and joins the threads
    PackPipeline(const PackPipeline &) = delete;
    PackPipeline &operator=(const PackPipeline &) = delete;

    // The next piece, waiting until it is done; the one taken before is given back. Throws
    // std::bad_alloc.
    const Piece &next();

private:
    bool makePiece(Piece &piece);
    void finishFile();

    std::vector<std::string> paths_;
    std::size_t pieceSize_ = 0;
    // The file being read (by one thread at a time).
    std::size_t reading_ = 0;
    plugin::UniqueFd readingFd_;
    uint64_t readingOffset_ = 0;

    struct Work;
    std::unique_ptr<Work> work_;
};

}  // namespace mizuru::zip::detail
