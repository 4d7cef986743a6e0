/*
 * Runs submitted tasks on a fixed set of threads sharing one queue under mutex_. Tasks start in
 * the order given but run with the lock released, so they may overlap and finish in another order.
 */
#include "plugins/bga/WorkerPool.h"

#include <algorithm>

namespace mizuru::bga {

// hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1.
unsigned defaultThreads() noexcept { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

WorkerPool::WorkerPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving a task would terminate the process, so tasks must handle their own.
        task();
    }
}

}  // namespace mizuru::bga
