/*
 * Feeds files to libzip as sources whose bytes were compressed ahead on worker threads.
 * createSource() plans a file, setIndexOfLast() gives it its place, and start() sorts the plan and
 * sets up the work; the calls must come in that order. makePiece() then reads the files piece by
 * piece, compressPiece() adds checksum and output, and nextPieceOf() passes the pieces in plan
 * order to the source callback. An error travels inside its piece until takePiece() turns it into
 * the source's libzip error.
 */
#include "plugins/zip/FileSource.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "plugins/common/Deflate.h"
#include "plugins/common/OrderedWork.h"
#include "plugins/zip/DeflatePiece.h"

namespace mizuru::zip::detail {

namespace {
constexpr std::size_t kPieceSize = 1024 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;
}  // namespace

// One piece of a planned file: read in order, compressed on any thread.
struct Piece {
    std::size_t file = 0;  // PlannedFile::order
    uint64_t offset = 0;
    std::vector<unsigned char> input;  // its capacity stays from one use to the next
    std::size_t length = 0;            // bytes read
    bool last = false;                 // the file ends with this piece
    bool stored = false;               // the archive takes the input as read
    std::vector<unsigned char> output;
    // Covers this piece's input alone; takePiece() joins the values of all pieces into the file's.
    uint32_t crc = 0;
    int zipError = 0;  // reading or compressing failed
    int systemError = 0;

    const unsigned char *data() const { return stored ? input.data() : output.data(); }
    // A stored piece goes by `length`, not input.size(): the buffer is sized for a full piece
    // before reading and may be only partly filled.
    std::size_t size() const { return stored ? length : output.size(); }
};

struct PieceWorker {
    std::unique_ptr<PieceCompressor> compressor;  // none at level 0
};

struct PackPipeline::Work {
    plugin::OrderedWork<Piece, PieceWorker> pieces;
};

namespace {

// The state of one file's source, on libzip's (the calling) thread.
struct FileSourceState {
    PackPipeline *pipeline = nullptr;
    PlannedFile *file = nullptr;
    std::string memberName;
    time_t mtime = 0;
    PackProgress *progress = nullptr;
    bool opened = false;
    const Piece *piece = nullptr;  // the piece being handed over
    std::size_t served = 0;        // its bytes already handed over
    uint64_t done = 0;             // bytes of the file taken so far
    uint64_t lastReported = 0;
    uLong crc = 0;
    bool stored = false;    // the whole file goes in as read
    bool finished = false;  // every piece was handed over
    zip_error_t error{};

    ProgressEvent event(ProgressStage stage) const {
        ProgressEvent e;
        e.stage = stage;
        e.source = file->path;
        e.destination = memberName;
        e.size = file->size;
        e.done = done;
        e.mtime = mtime;
        return e;
    }
    zip_int64_t fail(int zipError, int systemError) {
        zip_error_set(&error, zipError, systemError);
        return -1;
    }

    // Takes the next piece of the file; -1 (error set) when there is none or it failed.
    zip_int64_t takePiece() {
        piece = pipeline->nextPieceOf(*file);
        served = 0;
        if (piece == nullptr) return fail(ZIP_ER_INTERNAL, 0);
        if (piece->zipError != 0) return fail(piece->zipError, piece->systemError);
        // The first piece's checksum starts the sum; crc32_combine() then extends it as if the
        // file had been summed in one run. It needs the length of the uncompressed input, and
        // `done` must still be the count before this piece.
        crc = done == 0 ? piece->crc : crc32_combine(crc, piece->crc, static_cast<z_off_t>(piece->length));
        done += piece->length;
        if (piece->offset == 0 && piece->last) stored = piece->stored;
        // Reports after each further 1 MiB and once more at the end if something is left to
        // report. With 1 MiB pieces, a file of 2.5 MiB reports at 1, 2 and 2.5 MiB; an empty file
        // sends no event here.
        if (done - lastReported >= kProgressStep || (piece->last && done != lastReported)) {
            lastReported = done;
            if (!progress->send(event(ProgressStage::InProcess))) return fail(ZIP_ER_CANCELLED, 0);
        }
        return 0;
    }

    zip_int64_t open() {
        if (opened) return fail(ZIP_ER_INTERNAL, 0);  // the pieces are gone once handed over
        opened = true;
        if (!progress->send(event(ProgressStage::Begin))) return fail(ZIP_ER_CANCELLED, 0);
        // Taking the first piece now lets a file that cannot be opened fail here, before libzip
        // reads, and gives read() the piece it expects to find.
        return takePiece();
    }

    zip_int64_t read(unsigned char *out, zip_uint64_t length) {
        std::size_t copied = 0;
        while (copied < length && !finished) {
            // The end is noticed only on the round after the last byte was copied. If that byte
            // also filled the caller's buffer, the next call sets `finished` and returns 0;
            // otherwise this call sets it and returns the short count.
            if (served == piece->size()) {
                if (piece->last) {
                    finished = true;
                    break;
                }
                if (takePiece() < 0) return -1;
                continue;
            }
            const std::size_t n = std::min<std::size_t>(length - copied, piece->size() - served);
            std::memcpy(out + copied, piece->data() + served, n);
            served += n;
            copied += n;
        }
        return static_cast<zip_int64_t>(copied);
    }

    zip_int64_t stat(void *data, zip_uint64_t length) const {
        auto *st = static_cast<zip_stat_t *>(data);
        if (length < sizeof(*st)) return -1;
        zip_stat_init(st);
        // Until the last piece is used up only the listed size is known. Afterwards the count
        // really read replaces it, which differs if the file changed in between.
        st->size = finished ? done : file->size;
        st->mtime = mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        if (pipeline->level() > 0) {
            // Deflate data, unless the file went in whole as read.
            st->comp_method = finished && stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            st->valid |= ZIP_STAT_COMP_METHOD;
        }
        if (finished) {
            st->crc = static_cast<zip_uint32_t>(crc);
            st->valid |= ZIP_STAT_CRC;
        }
        return sizeof(*st);
    }
};

// Serves every source made here. Exceptions must not pass through libzip's C code, so they are
// turned into libzip errors at this point.
zip_int64_t fileSourceCallback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command) {
    auto *s = static_cast<FileSourceState *>(userdata);
    try {
        switch (command) {
        case ZIP_SOURCE_OPEN: return s->open();
        case ZIP_SOURCE_READ: return s->read(static_cast<unsigned char *>(data), length);
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: return s->stat(data, length) < 0 ? s->fail(ZIP_ER_INVAL, 0) : sizeof(zip_stat_t);
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            // Never opened, so the reader may pass over the file. The flag is atomic because
            // makePiece() may look at it on another thread.
            if (!s->opened) s->file->dropped = true;
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Seeking is not offered: pieces go by once, in order, and cannot be fetched again.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return s->fail(ZIP_ER_OPNOTSUPP, 0);
        }
    } catch (const std::bad_alloc &) {
        return s->fail(ZIP_ER_MEMORY, 0);
    } catch (...) {
        return s->fail(ZIP_ER_INTERNAL, 0);
    }
}

// Reads up to `size` bytes at `offset`; the count, or -1 with errno set.
ssize_t readAt(int fd, unsigned char *out, std::size_t size, uint64_t offset) {
    std::size_t got = 0;
    // pread() may return less than asked before the end, so the loop goes on until the buffer is
    // full or nothing more comes. A count below `size` therefore means the end of the file, which
    // makePiece() relies on.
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

// Stopping is final: once the callback has returned false it is not called again, and every source
// sharing this object fails at its next event. Without a callback the answer is to go on.
bool PackProgress::send(const ProgressEvent &event) {
    if (cancelled) return false;
    if (callback != nullptr && *callback && !(*callback)(event)) cancelled = true;
    return !cancelled;
}

PackPipeline::PackPipeline(int level) : level_(level) {}

// Defaulted here, where Work is a complete type. `work_` is declared last and so destroyed first,
// while the plan and the open file its threads use still exist.
PackPipeline::~PackPipeline() = default;

zip_source_t *PackPipeline::createSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                                         uint64_t size, time_t mtime, PackProgress &progress) {
    auto file = std::make_unique<PlannedFile>();
    file->path = diskPath;
    file->size = size;
    auto state = std::make_unique<FileSourceState>();
    state->pipeline = this;
    state->file = file.get();
    state->memberName = memberName;
    state->mtime = mtime;
    state->progress = &progress;
    zip_error_init(&state->error);
    zip_source_t *src = zip_source_function(za, fileSourceCallback, state.get());
    if (src == nullptr) return nullptr;
    // From here the source owns the state and deletes it on ZIP_SOURCE_FREE. The PlannedFile stays
    // with the pipeline, and the state points to both, so the pipeline must outlive the source.
    state.release();
    planned_.push_back(std::move(file));
    lastPlanned_ = true;
    return src;
}

void PackPipeline::setIndexOfLast(uint64_t archiveIndex) {
    // Without a source created since the last call there is nothing to number, and an earlier
    // file's index must not be overwritten.
    if (!lastPlanned_) return;
    planned_.back()->archiveIndex = archiveIndex;
    lastPlanned_ = false;
}

void PackPipeline::start() {
    if (planned_.empty()) return;
    // Moves only the owning pointers, so the PlannedFile addresses held by the sources stay valid.
    std::stable_sort(planned_.begin(), planned_.end(),
                     [](const auto &a, const auto &b) { return a->archiveIndex < b->archiveIndex; });
    uint64_t largest = 0;
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < planned_.size(); ++i) {
        planned_[i]->order = i;
        largest = std::max(largest, planned_[i]->size);
        // Rounds up, and counts an empty file as one piece: 2.5 MiB gives 3, 0 bytes gives 1. The
        // total serves only to choose the number of threads.
        pieces += static_cast<std::size_t>(std::max<uint64_t>(1, (planned_[i]->size + kPieceSize - 1) / kPieceSize));
    }
    // Small files only: pieces no larger than the largest, so buffers stay small too.
    pieceSize_ = static_cast<std::size_t>(std::clamp<uint64_t>(largest, 1, kPieceSize));
    const unsigned threads = plugin::workerCount(pieces);
    const int level = level_;
    work_.reset(new Work{{threads, threads + 2, [this](Piece &piece) { return makePiece(piece); },
                          [this](Piece &piece, PieceWorker &worker) { compressPiece(piece, worker); },
                          [level] {
                              auto worker = std::make_unique<PieceWorker>();
                              if (level > 0) worker->compressor = std::make_unique<PieceCompressor>(level);
                              return worker;
                          }}});
}

const Piece *PackPipeline::nextPieceOf(const PlannedFile &file) {
    if (!work_) return nullptr;
    // Pieces of earlier files are discarded on the way, such as those read before their source was
    // dropped. Meeting a later file means the wanted pieces have already gone by.
    while (const Piece *piece = work_->pieces.next()) {
        if (piece->file == file.order) return piece;
        if (piece->file > file.order) return nullptr;
    }
    return nullptr;
}

// Fills a reused Piece with the next stretch of the plan; false when no file is left. Dropped
// files are skipped only while unopened: one already being read is read to its end. A file that
// cannot be opened or read still yields a piece, so the error reaches its source in order.
bool PackPipeline::makePiece(Piece &piece) {
    while (reading_ < planned_.size() && planned_[reading_]->dropped && !readingFd_) ++reading_;
    if (reading_ >= planned_.size()) return false;
    const PlannedFile &file = *planned_[reading_];
    piece.file = reading_;
    piece.offset = readingOffset_;
    piece.length = 0;
    // Stays true on both error returns, so a failed file ends with this piece.
    piece.last = true;
    piece.stored = false;
    piece.zipError = piece.systemError = 0;
    if (!readingFd_) {
        readingFd_.reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!readingFd_) {
            piece.zipError = ZIP_ER_OPEN;
            piece.systemError = errno;
            finishFile();
            return true;
        }
        posix_fadvise(readingFd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    piece.input.resize(pieceSize_);
    const ssize_t got = readAt(readingFd_.get(), piece.input.data(), pieceSize_, readingOffset_);
    if (got < 0) {
        piece.zipError = ZIP_ER_READ;
        // Saved before finishFile() closes the file, which may change errno.
        piece.systemError = errno;
        finishFile();
        return true;
    }
    piece.length = static_cast<std::size_t>(got);
    readingOffset_ += piece.length;
    // A full piece may be the last: one byte more tells (the file is read to its end, also
    // when it grew since it was listed).
    unsigned char probe;
    // A file of exactly `pieceSize_` bytes fills its piece, and the probe then finds nothing, so
    // that piece is marked last and may still be stored whole. A byte the probe does find is read
    // again by the next piece, as `readingOffset_` does not move.
    piece.last = piece.length < pieceSize_ || readAt(readingFd_.get(), &probe, 1, readingOffset_) <= 0;
    if (piece.last) finishFile();
    return true;
}

void PackPipeline::finishFile() {
    readingFd_.reset();
    readingOffset_ = 0;
    ++reading_;
}

void PackPipeline::compressPiece(Piece &piece, PieceWorker &worker) const {
    if (piece.zipError != 0) return;
    // Taken over the input, because a ZIP entry's CRC is that of the uncompressed data.
    piece.crc = libdeflate_crc32(0, piece.input.data(), piece.length);
    if (!worker.compressor) {
        piece.stored = true;
        return;
    }
    if (!worker.compressor->compress(piece.input.data(), piece.length, piece.last, piece.output)) {
        piece.zipError = ZIP_ER_INTERNAL;
        return;
    }
    // A file in one piece that deflate does not shrink (already compressed, tiny) is stored.
    piece.stored = piece.offset == 0 && piece.last && piece.output.size() >= piece.length;
}

}  // namespace mizuru::zip::detail
