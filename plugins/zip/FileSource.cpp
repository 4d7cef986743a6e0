#include "plugins/zip/FileSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace mizuru::zip::detail {

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;

struct FileSourceState {
    std::string diskPath;
    std::string memberName;
    uint64_t size = 0;
    time_t mtime = 0;
    PackProgress *progress = nullptr;
    int fd = -1;
    uint64_t done = 0;
    uint64_t lastReported = 0;
    zip_error_t error{};

    ProgressEvent Event(ProgressStage stage) const {
        ProgressEvent e;
        e.stage = stage;
        e.source = diskPath;
        e.destination = memberName;
        e.size = size;
        e.done = done;
        e.mtime = mtime;
        return e;
    }
    zip_int64_t Fail(int zipError, int sysError) {
        zip_error_set(&error, zipError, sysError);
        return -1;
    }
};

zip_int64_t FileSourceCallback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *s = static_cast<FileSourceState *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->done = s->lastReported = 0;
        if (!s->progress->Send(s->Event(ProgressStage::Begin))) return s->Fail(ZIP_ER_CANCELLED, 0);
        s->fd = open(s->diskPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (s->fd < 0) return s->Fail(ZIP_ER_OPEN, errno);
        posix_fadvise(s->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return 0;
    case ZIP_SOURCE_READ: {
        auto *out = static_cast<char *>(data);
        size_t want = len < kReadChunk ? static_cast<size_t>(len) : kReadChunk;
        ssize_t n;
        do n = read(s->fd, out, want);
        while (n < 0 && errno == EINTR);
        if (n < 0) return s->Fail(ZIP_ER_READ, errno);
        s->done += static_cast<uint64_t>(n);
        if (s->done - s->lastReported >= kProgressStep || (n == 0 && s->done != s->lastReported)) {
            s->lastReported = s->done;
            if (!s->progress->Send(s->Event(ProgressStage::InProcess))) return s->Fail(ZIP_ER_CANCELLED, 0);
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (s->fd >= 0) close(s->fd);
        s->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        if (len < sizeof(*st)) return s->Fail(ZIP_ER_INVAL, 0);
        zip_stat_init(st);
        st->size = s->size;
        st->mtime = s->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        if (s->fd >= 0) close(s->fd);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return s->Fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

}  // namespace

bool PackProgress::Send(const ProgressEvent &event) {
    if (cancelled) return false;
    if (callback != nullptr && *callback && !(*callback)(event)) cancelled = true;
    return !cancelled;
}

zip_source_t *CreateFileSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                               uint64_t size, time_t mtime, PackProgress &progress) {
    auto state = std::make_unique<FileSourceState>();
    state->diskPath = diskPath;
    state->memberName = memberName;
    state->size = size;
    state->mtime = mtime;
    state->progress = &progress;
    zip_error_init(&state->error);
    zip_source_t *src = zip_source_function(za, FileSourceCallback, state.get());
    if (src != nullptr) state.release();
    return src;
}

}  // namespace mizuru::zip::detail
