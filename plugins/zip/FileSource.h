// The data of the files being packed, as libzip sources.
//
// Packing hands libzip finished deflate data (libzip copies it as it is). The files are read in
// pieces of up to 1 MiB, one after another in the order libzip will ask for them, and the pieces
// are compressed with libdeflate on every core at once (plugin::OrderedWork); the pieces of one
// file join into a single deflate stream (DeflatePiece.h). A file that fits in one piece is
// stored instead when deflate does not make it smaller. Only a few pieces a thread are read
// ahead, so memory stays bounded whatever the size of the files. Progress is reported, and a
// stop answered, on the calling thread as libzip takes the data; a stop fails the write, so the
// old archive stays.
#pragma once

#include <zip.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "plugins/common/UniqueFd.h"
#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

struct PackProgress {
    const ProgressFn *callback = nullptr;
    bool cancelled = false;

    // Sends the event; false (and `cancelled` set) when the callback asked to stop.
    bool send(const ProgressEvent &event);
};

// A file planned for packing, in the order libzip reads it once start() sorted them.
struct PlannedFile {
    std::string path;
    uint64_t size = 0;  // at listing; the file is read to its end, whatever that is then
    uint64_t archiveIndex = 0;
    std::size_t order = 0;
    std::atomic<bool> dropped{false};  // libzip freed its source unread: skip it
};

struct Piece;
struct PieceWorker;

class PackPipeline {
public:
    // Level 0 stores the files as read; 1..9 deflates.
    explicit PackPipeline(int level);
    ~PackPipeline();  // stops and joins the threads
    PackPipeline(const PackPipeline &) = delete;
    PackPipeline &operator=(const PackPipeline &) = delete;

    // A libzip source for the file; it stays owned by the archive once added. Returns nullptr
    // with the archive's error set on failure.
    zip_source_t *createSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                               uint64_t size, time_t mtime, PackProgress &progress);
    // Tells the archive index the last created source was added at (libzip reads in that order).
    void setIndexOfLast(uint64_t archiveIndex);
    // Starts reading and compressing; call once every source is added.
    void start();

    // For the sources: the next piece of `file`, waiting until it is done; pieces of files
    // before it are passed over. nullptr when libzip asks out of order. Throws what reading
    // or compressing threw (std::bad_alloc).
    const Piece *nextPieceOf(const PlannedFile &file);
    int level() const { return level_; }

private:
    bool makePiece(Piece &piece);
    void compressPiece(Piece &piece, PieceWorker &worker) const;
    void finishFile();

    int level_;
    std::vector<std::unique_ptr<PlannedFile>> planned_;  // in the order added, then in archive order
    bool lastPlanned_ = false;  // the last created source is still waiting for its index
    std::size_t pieceSize_ = 0;
    // The file being read (by one thread at a time).
    std::size_t reading_ = 0;
    plugin::UniqueFd readingFd_;
    uint64_t readingOffset_ = 0;

    struct Work;
    std::unique_ptr<Work> work_;
};

}  // namespace mizuru::zip::detail
