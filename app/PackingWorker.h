// The window's packing thread. The archive component was made for one thread: after the
// window has applied its stored settings, only this thread uses it. The window hands it one
// drop at a time and reads how far it got; the libraries' progress messages reach the
// worker's progress window on this thread, and the answer to them carries a cancel.
// Free of Qt: what the window does with a finished drop is its callback's business.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/BatchPacking.h"
#include "archives/ARCHIVES.h"
#include "archives/ProgressRelay.h"

namespace mizuru::app {

// One drop to pack: its paths, and the archive extension fixed when it arrived.
struct TDropJob {
    std::vector<std::string> paths;
    std::string extension;
};

// How far the current drop has got, as the window shows it.
struct TPackingProgress {
    enum class TPhase {
        Starting,  // choosing the archive, loading its library
        Listing,   // looking for the files of the dropped name
        Packing,   // a library packs `current`
        Keeping,   // a library copies a member of the old archive, `current`, unchanged
    };
    bool busy = false;
    bool cancelling = false;
    std::size_t fileIndex = 0;  // the dropped path being packed, from 0
    std::size_t fileCount = 0;  // how many paths the drop has
    std::string droppedPath;
    TPhase phase = TPhase::Starting;
    std::string current;     // the file named by the last progress report
    std::size_t listed = 0;  // files the listing has found for the dropped path
    uint64_t done = 0;       // bytes of `current` packed so far
    uint64_t total = 0;      // its size
};

class TPackingWorker {
public:
    using TFinished = std::function<void(TBatchResult result)>;
    // Sees every progress report on the packing thread, once it shows in Progress() and
    // before it is answered (a Cancel made meanwhile is the answer).
    using TObserver = std::function<void(int32_t state, const MZ_EXTRACTINGINFOEX& record)>;

    // Takes over the component: from here on only the packing thread touches it.
    explicit TPackingWorker(TArchiveFile& archiveFile);
    // Cancels the current drop and waits for the library call in progress to return.
    ~TPackingWorker();
    TPackingWorker(const TPackingWorker&) = delete;
    TPackingWorker& operator=(const TPackingWorker&) = delete;

    // The platform window passed to the libraries as their owner.
    platform::HWND Window() const { return relay_.Window(); }

    // Packs the drop on the packing thread, then calls `finished` there with what became of
    // it. One drop at a time: false (and nothing done) while one is being packed.
    bool Start(TDropJob job, TFinished finished);
    // Asks the current drop to stop: the library call in progress is told to stop at its next
    // progress message, and the paths after it are skipped.
    void Cancel();
    bool Busy() const;
    TPackingProgress Progress() const;

    void SetObserver(TObserver observer);

private:
    void Run();
    // The handler of the libraries' messages and of the listing's reports.
    void Answer(int32_t state, MZ_EXTRACTINGINFOEX* record, bool& abort);
    // A progress report of the listing or a library; true asks it to stop.
    bool Report(int32_t state, const MZ_EXTRACTINGINFOEX& record);
    // Takes the report into progress_; called with mutex_ held.
    void Follow(int32_t state, const MZ_EXTRACTINGINFOEX& record);

    TArchiveFile& archiveFile_;
    TProgressRelay relay_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<TDropJob> job_;
    TFinished finished_;
    bool stopping_ = false;
    TPackingProgress progress_;
    uint64_t rawDone_ = 0;  // the last 32-bit byte count, to follow it past 4 GiB
    TObserver observer_;
    std::atomic<bool> cancel_ = false;
    std::thread thread_;
};

}  // namespace mizuru::app
