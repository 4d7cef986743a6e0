#include "plugins/zip/FileSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "mizuru/arcapi.h"

namespace mizuru::zip::detail {

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;
// Files up to this size are compressed whole before libzip asks for data, so they can be
// stored when deflate does not pay (already compressed data, tiny files).
constexpr uint64_t kWholeFileLimit = 2 * 1024 * 1024;

struct FileSourceState {
    std::string diskPath;
    std::string memberName;
    uint64_t size = 0;
    time_t mtime = 0;
    PackProgress *progress = nullptr;
    PackPipeline *pipeline = nullptr;
    Deflater *deflater = nullptr;                // streaming; nullptr stores as read
    std::shared_ptr<PreparedFile> prepared;      // small files, compressed by the worker
    int fd = -1;
    uint64_t done = 0;  // bytes read from the file
    uint64_t lastReported = 0;
    uLong crc = 0;
    bool finished = false;  // the whole file has been read and its CRC is known
    bool inputEnded = false;
    size_t served = 0;  // bytes of prepared->data given to libzip
    zip_error_t error{};

    ProgressEvent event(ProgressStage stage) const {
        ProgressEvent e;
        e.stage = stage;
        e.source = diskPath;
        e.destination = memberName;
        e.size = size;
        e.done = done;
        e.mtime = mtime;
        return e;
    }
    zip_int64_t fail(int zipError, int sysError) {
        zip_error_set(&error, zipError, sysError);
        return -1;
    }
    // Reads up to `want` bytes of the file; -1 on error (error set).
    zip_int64_t readFile(unsigned char *out, size_t want) {
        ssize_t n;
        do n = read(fd, out, want);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(ZIP_ER_READ, errno);
        crc = crc32(crc, out, static_cast<uInt>(n));
        done += static_cast<uint64_t>(n);
        if (done - lastReported >= kProgressStep || (n == 0 && done != lastReported)) {
            lastReported = done;
            if (!progress->send(event(ProgressStage::InProcess))) return fail(ZIP_ER_CANCELLED, 0);
        }
        return n;
    }
    // One deflate call; false (error set) unless it went on or ended the stream.
    bool deflateStep(int flush) {
        int rc = deflate(&deflater->stream(), flush);
        if (rc == Z_STREAM_END) finished = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            fail(ZIP_ER_ZLIB, 0);
            return false;
        }
        return true;
    }

    zip_int64_t readPrepared(unsigned char *data, zip_uint64_t len) {
        const auto &from = prepared->data;
        size_t n = std::min<size_t>(static_cast<size_t>(len), from.size() - served);
        if (n == 0) return 0;
        std::memcpy(data, from.data() + served, n);
        served += n;
        return static_cast<zip_int64_t>(n);
    }

    // Streams deflate output straight into libzip's buffer.
    zip_int64_t readDeflated(unsigned char *data, zip_uint64_t len) {
        auto &z = deflater->stream();
        auto &in = deflater->input;
        const uInt room = static_cast<uInt>(std::min<zip_uint64_t>(len, 1u << 30));
        z.next_out = data;
        z.avail_out = room;
        while (z.avail_out > 0 && !finished) {
            if (z.avail_in == 0 && !inputEnded) {
                in.resize(kReadChunk);
                zip_int64_t n = readFile(in.data(), in.size());
                if (n < 0) return -1;
                inputEnded = n == 0;
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
            }
            if (!deflateStep(inputEnded ? Z_FINISH : Z_NO_FLUSH)) return -1;
        }
        return static_cast<zip_int64_t>(room - z.avail_out);
    }
};

zip_int64_t fileSourceCallback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *s = static_cast<FileSourceState *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->done = s->lastReported = s->served = 0;
        s->crc = crc32(0, nullptr, 0);
        s->finished = s->inputEnded = false;
        if (!s->progress->send(s->event(ProgressStage::Begin))) return s->fail(ZIP_ER_CANCELLED, 0);
        if (s->prepared) {
            s->pipeline->await(*s->prepared);
            if (s->prepared->zipError != 0) return s->fail(s->prepared->zipError, s->prepared->sysError);
            s->done = s->prepared->length;
            s->crc = s->prepared->crc;
            s->finished = true;
            if (!s->progress->send(s->event(ProgressStage::InProcess))) return s->fail(ZIP_ER_CANCELLED, 0);
            return 0;
        }
        s->fd = open(s->diskPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (s->fd < 0) return s->fail(ZIP_ER_OPEN, errno);
        posix_fadvise(s->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (s->deflater != nullptr) {
            deflateReset(&s->deflater->stream());
            s->deflater->stream().avail_in = 0;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        auto *out = static_cast<unsigned char *>(data);
        if (s->prepared) return s->readPrepared(out, len);
        if (s->deflater == nullptr) {
            zip_int64_t n = s->readFile(out, static_cast<size_t>(std::min<zip_uint64_t>(len, kReadChunk)));
            if (n == 0) s->finished = true;
            return n;
        }
        return s->readDeflated(out, len);
    }
    case ZIP_SOURCE_CLOSE:
        if (s->fd >= 0) close(s->fd);
        s->fd = -1;
        if (s->prepared) s->pipeline->release(*s->prepared);
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        if (len < sizeof(*st)) return s->fail(ZIP_ER_INVAL, 0);
        zip_stat_init(st);
        st->size = s->finished ? s->done : s->size;
        st->mtime = s->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        if (s->deflater != nullptr) {
            // Deflate data, unless the worker found storing a small file better.
            st->comp_method = s->prepared && s->finished && s->prepared->stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            st->valid |= ZIP_STAT_COMP_METHOD;
        }
        if (s->finished) {
            st->crc = static_cast<zip_uint32_t>(s->crc);
            st->valid |= ZIP_STAT_CRC;
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        if (s->fd >= 0) close(s->fd);
        if (s->prepared) s->pipeline->release(*s->prepared);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return s->fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

}  // namespace

bool PackProgress::send(const ProgressEvent &event) {
    if (cancelled) return false;
    if (callback != nullptr && *callback && !(*callback)(event)) cancelled = true;
    return !cancelled;
}

Deflater::Deflater(int level) {
    // Raw deflate (no zlib header), 32 KiB window, as ZIP members carry it.
    if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw ZipError(MZ_ERROR_ENOUGH_MEMORY, "cannot set up deflate");
    }
}

Deflater::~Deflater() { deflateEnd(&stream_); }

namespace {

constexpr uint64_t kPendingBudget = 4 * 1024 * 1024;

// Reads and compresses a whole small file; keeps whichever form is smaller.
void prepareWholeFile(PreparedFile &file, Deflater &deflater) {
    int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.zipError = ZIP_ER_OPEN;
        file.sysError = errno;
        return;
    }
    auto &in = deflater.input;
    in.resize(static_cast<size_t>(file.size) + 1);  // one more byte shows a file that grew
    size_t got = 0;
    while (true) {
        ssize_t n = read(fd, in.data() + got, in.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.zipError = ZIP_ER_READ;
            file.sysError = errno;
            close(fd);
            return;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got == in.size()) in.resize(in.size() * 2);
    }
    close(fd);
    file.length = got;
    file.crc = crc32(crc32(0, nullptr, 0), in.data(), static_cast<uInt>(got));
    // Compressed into the worker's own buffer, then copied at its exact size: the prepared
    // files hold only what they need, and the large buffers are reused from file to file.
    auto &z = deflater.stream();
    auto &out = deflater.output;
    deflateReset(&z);
    out.resize(deflateBound(&z, static_cast<uLong>(got)) + 16);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        file.zipError = ZIP_ER_ZLIB;
        return;
    }
    size_t compressed = out.size() - z.avail_out;
    file.stored = compressed >= got;
    const auto &keep = file.stored ? in : out;
    file.data.assign(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(file.stored ? got : compressed));
}

}  // namespace

PackPipeline::PackPipeline(int level) : level_(level) {
    if (level > 0) streaming_ = std::make_unique<Deflater>(level);
}

PackPipeline::~PackPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto &worker : workers_) worker.join();
}

zip_source_t *PackPipeline::createSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                                         uint64_t size, time_t mtime, PackProgress &progress) {
    auto state = std::make_unique<FileSourceState>();
    state->diskPath = diskPath;
    state->memberName = memberName;
    state->size = size;
    state->mtime = mtime;
    state->progress = &progress;
    state->pipeline = this;
    state->deflater = streaming_.get();
    if (level_ > 0 && size <= kWholeFileLimit) {
        state->prepared = std::make_shared<PreparedFile>();
        state->prepared->path = diskPath;
        state->prepared->size = size;
    }
    zip_error_init(&state->error);
    last_ = state->prepared;
    zip_source_t *src = zip_source_function(za, fileSourceCallback, state.get());
    if (src != nullptr) state.release();
    return src;
}

void PackPipeline::setIndexOfLast(uint64_t archiveIndex) {
    if (!last_) return;
    last_->archiveIndex = archiveIndex;
    planned_.push_back(last_);
    last_.reset();
}

void PackPipeline::start() {
    if (planned_.empty()) return;
    std::stable_sort(planned_.begin(), planned_.end(),
                     [](const auto &a, const auto &b) { return a->archiveIndex < b->archiveIndex; });
    unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    size_t count = std::min<size_t>(cores, planned_.size());
    for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

void PackPipeline::work() {
    Deflater deflater(level_);
    while (true) {
        std::shared_ptr<PreparedFile> file;
        {
            // Keep at most the budget prepared ahead; past it, take only the file the reader
            // waits for (libzip may read in another order than planned).
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || next_ >= planned_.size() || pendingBytes_ < kPendingBudget ||
                       (awaited_ != nullptr && !awaited_->ready && isUntaken(awaited_));
            });
            if (stop_ || next_ >= planned_.size()) return;
            file = planned_[next_++];
            if (file->released) continue;  // its entry was dropped before libzip read it
        }
        try {
            prepareWholeFile(*file, deflater);
        } catch (...) {
            file->zipError = ZIP_ER_MEMORY;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            file->ready = true;
            if (file->released) std::vector<unsigned char>().swap(file->data);
            pendingBytes_ += file->data.size();
        }
        changed_.notify_all();
    }
}

bool PackPipeline::isUntaken(const PreparedFile *file) const {
    for (size_t i = next_; i < planned_.size(); ++i) {
        if (planned_[i].get() == file) return true;
    }
    return false;
}

void PackPipeline::await(PreparedFile &file) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!file.ready && isUntaken(&file)) {
        // Out of the planned order: take it next, before anything else.
        auto it = std::find_if(planned_.begin() + static_cast<std::ptrdiff_t>(next_), planned_.end(),
                               [&](const auto &p) { return p.get() == &file; });
        std::rotate(planned_.begin() + static_cast<std::ptrdiff_t>(next_), it, it + 1);
    }
    awaited_ = &file;
    changed_.notify_all();
    changed_.wait(lock, [&] { return file.ready || stop_ || workers_.empty(); });
    awaited_ = nullptr;
    if (!file.ready) file.zipError = ZIP_ER_INTERNAL;
}

void PackPipeline::release(PreparedFile &file) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file.released) return;
        file.released = true;
        if (file.ready) {
            pendingBytes_ -= file.data.size();
            std::vector<unsigned char>().swap(file.data);  // frees the memory, which = {} would keep
        }
    }
    changed_.notify_all();
}

}  // namespace mizuru::zip::detail
