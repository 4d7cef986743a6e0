// A few worker threads that run tasks in the order given. The engine's own threads never call
// back into the caller: progress and sinks are handled on the caller's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mizuru::bga {

// One thread per core, at least one and at most eight.
unsigned defaultThreads() noexcept;

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Drops the tasks not started and waits for the running ones.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void submit(std::function<void()> task);

private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Completion of tasks that the caller's thread waits for.
class Completion {
public:
    // Runs `mark` under the lock and wakes the waiter.
    template <class Mark>
    void signal(Mark &&mark) {
        {
            std::lock_guard lock(mutex_);
            mark();
        }
        changed_.notify_all();
    }
    template <class Ready>
    void waitUntil(Ready &&ready) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, ready);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace mizuru::bga
