#include "app/PackingWorker.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace mizuru::app {
namespace {

std::string SourceName(const MZ_EXTRACTINGINFOEX& record) {
    const char* name = record.exinfo.szSourceFileName;
    return std::string(name, ::strnlen(name, sizeof record.exinfo.szSourceFileName));
}

// The record holds sizes in 32 bits. A file of 4 GiB or more is packed from disk, so its
// real size is read there when its low 32 bits agree with the record.
uint64_t FileSize(const std::string& source, uint32_t recorded) {
    struct stat info {};
    if (::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint32_t>(info.st_size) == recorded)
        return static_cast<uint64_t>(info.st_size);
    return recorded;
}

}  // namespace

TPackingWorker::TPackingWorker(TArchiveFile& archiveFile)
    : archiveFile_(archiveFile),
      // The window the libraries report to. Its procedure runs on the thread that called the
      // library, which is the packing thread.
      relay_([this](int32_t state, MZ_EXTRACTINGINFOEX* record, bool& abort) {
          Answer(state, record, abort);
      }) {
    // The component's own listing reports through OnProgress, and stops when asked to.
    archiveFile_.OnProgress = [this](TArchiveFile*, int32_t state, MZ_EXTRACTINGINFOEX* record,
                                     bool& abort) { Answer(state, record, abort); };
    thread_ = std::thread(&TPackingWorker::Run, this);
}

TPackingWorker::~TPackingWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancel_ = true;
    wake_.notify_all();
    thread_.join();
    archiveFile_.OnProgress = nullptr;
}

bool TPackingWorker::Start(TDropJob job, TFinished finished) {
    {
        std::lock_guard lock(mutex_);
        if (job_ || stopping_) return false;
        cancel_ = false;
        progress_ = TPackingProgress{};
        progress_.busy = true;
        progress_.fileCount = job.paths.size();
        job_ = std::move(job);
        finished_ = std::move(finished);
    }
    wake_.notify_all();
    return true;
}

void TPackingWorker::Cancel() {
    std::lock_guard lock(mutex_);
    if (!job_) return;
    cancel_ = true;
    progress_.cancelling = true;
}

bool TPackingWorker::Busy() const {
    std::lock_guard lock(mutex_);
    return job_.has_value();
}

TPackingProgress TPackingWorker::Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void TPackingWorker::SetObserver(TObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void TPackingWorker::Run() {
    for (;;) {
        TDropJob job;
        TFinished finished;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || job_.has_value(); });
            if (stopping_) return;
            job = *job_;
            finished = std::move(finished_);
        }
        TBatchControl control;
        control.cancelRequested = [this] { return cancel_.load(); };
        control.fileStarting = [this](std::size_t index, const std::string& path) {
            std::lock_guard lock(mutex_);
            TPackingProgress next;
            next.busy = true;
            next.cancelling = progress_.cancelling;
            next.fileIndex = index;
            next.fileCount = progress_.fileCount;
            next.droppedPath = path;
            progress_ = std::move(next);
            rawDone_ = 0;
        };
        TBatchResult result =
            PackEachFile(archiveFile_, Window(), job.paths, job.extension, control);
        {
            std::lock_guard lock(mutex_);
            job_.reset();
            progress_ = TPackingProgress{};
            // The window is going away: nobody is left to tell.
            if (stopping_) return;
        }
        if (finished) finished(std::move(result));
    }
}

void TPackingWorker::Answer(int32_t state, MZ_EXTRACTINGINFOEX* record, bool& abort) {
    if (record && Report(state, *record)) abort = true;
}

bool TPackingWorker::Report(int32_t state, const MZ_EXTRACTINGINFOEX& record) {
    TObserver observer;
    {
        std::lock_guard lock(mutex_);
        Follow(state, record);
        observer = observer_;
    }
    if (observer) observer(state, record);
    // At the end the new archive is already in place: there is nothing left to stop, and a
    // "cancelled" answer then would misreport a packed file.
    return cancel_ && state != MZ_ARCEXTRACT_END;
}

void TPackingWorker::Follow(int32_t state, const MZ_EXTRACTINGINFOEX& record) {
    std::string source = SourceName(record);
    switch (state) {
        case MZ_ARCEXTRACT_LISTING:
            progress_.phase = TPackingProgress::TPhase::Listing;
            progress_.current = std::move(source);
            ++progress_.listed;
            break;
        case MZ_ARCEXTRACT_BEGIN:
            progress_.phase = TPackingProgress::TPhase::Packing;
            progress_.total = FileSize(source, record.exinfo.dwFileSize);
            progress_.current = std::move(source);
            progress_.done = 0;
            rawDone_ = 0;
            break;
        case MZ_ARCEXTRACT_INPROCESS: {
            if (progress_.current != source) {  // a file whose beginning was not reported
                progress_.total = FileSize(source, record.exinfo.dwFileSize);
                progress_.current = std::move(source);
                rawDone_ = 0;
            }
            // The count is 32 bits wide: when it goes back, it has passed a multiple of 4 GiB.
            uint64_t raw = record.exinfo.dwWriteSize;
            if (raw < (rawDone_ & 0xFFFFFFFFu)) rawDone_ += uint64_t{1} << 32;
            rawDone_ = (rawDone_ & ~uint64_t{0xFFFFFFFFu}) | raw;
            progress_.phase = TPackingProgress::TPhase::Packing;
            progress_.done = rawDone_;
            break;
        }
        case MZ_ARCEXTRACT_COPY:
            progress_.phase = TPackingProgress::TPhase::Keeping;
            progress_.current = std::move(source);
            progress_.done = progress_.total = 0;
            break;
        default: break;
    }
}

}  // namespace mizuru::app
