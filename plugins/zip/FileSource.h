// The data of the files being packed, as libzip sources.
//
// Packing hands libzip finished deflate data (libzip copies it as it is). Files up to 2 MiB
// are read and compressed whole by worker threads (one per core, at most four) ahead of
// libzip, in the order libzip will ask for them; each is stored instead when deflate does not
// make it smaller. Larger files are streamed through
// one deflate stream on the calling thread. Progress is reported, and a stop answered, from the
// calling thread as libzip reads each file; a stop fails the write, so the old archive stays.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

struct PackProgress {
    const ProgressFn *callback = nullptr;
    bool cancelled = false;

    // Sends the event; false (and `cancelled` set) when the callback asked to stop.
    bool send(const ProgressEvent &event);
};

// One deflate stream with its buffers, reset between files.
class Deflater {
public:
    explicit Deflater(int level);  // 1..9; throws ZipError
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    z_stream &stream() { return stream_; }
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;

private:
    z_stream stream_{};
};

// A small file read and compressed ahead of libzip.
struct PreparedFile {
    std::string path;
    uint64_t size = 0;       // at listing
    uint64_t archiveIndex = 0;
    // Filled by the worker:
    bool ready = false;
    int zipError = 0;
    int sysError = 0;
    std::vector<unsigned char> data;  // deflate data, or the file's bytes when stored
    bool stored = false;
    uint64_t length = 0;     // bytes read
    uLong crc = 0;
    // Set by the reader:
    bool released = false;
};

class PackPipeline {
public:
    // Level 0 stores files as read; 1..9 deflates.
    explicit PackPipeline(int level);
    ~PackPipeline();  // stops and joins the workers
    PackPipeline(const PackPipeline &) = delete;
    PackPipeline &operator=(const PackPipeline &) = delete;

    // A libzip source for the file; it stays owned by the archive once added. Returns nullptr
    // with the archive's error set on failure.
    zip_source_t *createSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                               uint64_t size, time_t mtime, PackProgress &progress);
    // Tells the archive index the last created source was added at (libzip reads in that order).
    void setIndexOfLast(uint64_t archiveIndex);
    // Starts compressing ahead; call once every source is added.
    void start();

    // For the sources: waits until the worker prepared `file` (or stopped).
    void await(PreparedFile &file);
    // For the sources: the data of `file` is no longer needed.
    void release(PreparedFile &file);
    // The calling thread's stream for large files; nullptr at level 0.
    Deflater *streaming() { return streaming_.get(); }

private:
    void work();
    bool isUntaken(const PreparedFile *file) const;  // under mutex_
    size_t next_ = 0;  // the next planned file a worker takes
    const PreparedFile *awaited_ = nullptr;  // the file the reader waits for

    int level_;
    std::unique_ptr<Deflater> streaming_;
    std::vector<std::shared_ptr<PreparedFile>> planned_;
    std::shared_ptr<PreparedFile> last_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t pendingBytes_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace mizuru::zip::detail
