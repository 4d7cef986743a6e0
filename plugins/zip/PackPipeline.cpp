/*
 * Cuts the listed files into pieces, compresses them on worker threads and hands them out in file
 * order. OrderedWork calls makePiece to read the next piece and compressPiece to fill in its CRC
 * and output, and next() returns the finished pieces. The reading position is shared by successive
 * makePiece calls and has no lock here, so those calls must not overlap. A read error travels
 * inside its piece as systemError, so the caller meets it at that file's turn.
 */
#include "plugins/zip/PackPipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "plugins/common/Deflate.h"
#include "plugins/common/OrderedWork.h"
#include "plugins/zip/DeflatePiece.h"

namespace mizuru::zip::detail {

namespace {

constexpr std::size_t kPieceSize = 1024 * 1024;

// Reads up to `size` bytes at `offset`; the count, or -1 with errno set.
ssize_t readAt(int fd, unsigned char *out, std::size_t size, uint64_t offset) {
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. makePiece relies on this: a short count means the end of the file.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// Each worker has its own compressor, so threads share no compression state.
struct PieceWorker {
    std::unique_ptr<PieceCompressor> compressor;  // none at level 0
};

namespace {

void compressPiece(Piece &piece, PieceWorker &worker) {
    if (piece.systemError != 0) return;
    piece.crc = static_cast<uint32_t>(libdeflate_crc32(0, piece.input.data(), piece.length));
    if (!worker.compressor) {
        piece.stored = true;
        return;
    }
    if (!worker.compressor->compress(piece.input.data(), piece.length, piece.last, piece.output)) {
        throw std::runtime_error("a piece did not compress");
    }
    // A file in one piece that deflate does not shrink (already compressed, tiny) is stored.
    piece.stored = piece.offset == 0 && piece.last && piece.output.size() >= piece.length;
}

}  // namespace

struct PackPipeline::Work {
    plugin::OrderedWork<Piece, PieceWorker> pieces;
};

PackPipeline::PackPipeline(int level, std::vector<std::string> paths, const std::vector<uint64_t> &sizes)
    : paths_(std::move(paths)) {
    uint64_t largest = 0;
    std::size_t pieces = 0;
    for (uint64_t size : sizes) {
        largest = std::max(largest, size);
        // Rounds up, so 2.5 MiB counts as 3 pieces. An empty file counts as 1, because makePiece
        // delivers a piece for it too.
        pieces += static_cast<std::size_t>(std::max<uint64_t>(1, (size + kPieceSize - 1) / kPieceSize));
    }
    // Small files only: pieces no larger than the largest, so buffers stay small too.
    pieceSize_ = static_cast<std::size_t>(std::clamp<uint64_t>(largest, 1, kPieceSize));
    const unsigned threads = plugin::workerCount(pieces);
    // Comes last because the workers use paths_ and pieceSize_ through makePiece.
    work_.reset(new Work{{threads, threads + 2, [this](Piece &piece) { return makePiece(piece); }, compressPiece,
                          [level] {
                              auto worker = std::make_unique<PieceWorker>();
                              if (level > 0) worker->compressor = std::make_unique<PieceCompressor>(level);
                              return worker;
                          }}});
}

// work_ is the last member and so is destroyed first, while the paths and the descriptor that
// makePiece uses still exist.
PackPipeline::~PackPipeline() = default;

const Piece &PackPipeline::next() {
    const Piece *piece = work_->pieces.next();
    if (piece == nullptr) throw std::logic_error("more pieces asked for than the files hold");
    return *piece;
}

bool PackPipeline::makePiece(Piece &piece) {
    if (reading_ >= paths_.size()) return false;
    piece.file = reading_;
    piece.offset = readingOffset_;
    piece.length = 0;
    // Set ahead of the reading so that a piece returned after a failed open or read also closes
    // its file.
    piece.last = true;
    piece.stored = false;
    piece.systemError = 0;
    if (!readingFd_) {
        readingFd_.reset(::open(paths_[reading_].c_str(), O_RDONLY | O_CLOEXEC));
        if (!readingFd_) {
            // errno is saved before finishFile, whose close could change it. Returning true
            // delivers the failure as a piece, and the next call goes on with the following file.
            piece.systemError = errno;
            finishFile();
            return true;
        }
        posix_fadvise(readingFd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    piece.input.resize(pieceSize_);
    const ssize_t got = readAt(readingFd_.get(), piece.input.data(), pieceSize_, readingOffset_);
    if (got < 0) {
        piece.systemError = errno;
        finishFile();
        return true;
    }
    piece.length = static_cast<std::size_t>(got);
    // Must advance before the probe, which looks just past this piece. In a 2 MiB file read by 1
    // MiB, the second piece is full, the probe at 2097152 finds nothing, and the piece is marked
    // last.
    readingOffset_ += piece.length;
    // A full piece may be the last: one byte more tells (the file is read to its end, also
    // when it grew since it was listed).
    unsigned char probe;
    piece.last = piece.length < pieceSize_ || readAt(readingFd_.get(), &probe, 1, readingOffset_) <= 0;
    if (piece.last) finishFile();
    return true;
}

void PackPipeline::finishFile() {
    readingFd_.reset();
    readingOffset_ = 0;
    ++reading_;
}

}  // namespace mizuru::zip::detail
