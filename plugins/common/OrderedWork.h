// Work split into tasks that are made one after another (reading input, in order), done on
// several threads at once (compressing) and taken back in the order they were made (writing).
// The engines pack on every core with it while the archive is still written front to back.
//
// At most `window` tasks exist at a time, made but not yet taken back, so memory stays bounded
// whatever the size of the input; their objects are reused, so buffers inside a task keep
// their capacity from one use to the next. With no threads, the taker makes and does each task
// itself when it asks for it (a single small file starts no thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mizuru::plugin {

// The number of threads for work that could keep `tasks` threads busy: one a core, at most
// `limit`; none for a single task (the taker does it).
inline unsigned workerCount(std::size_t tasks, unsigned limit = 8) {
    if (tasks <= 1) return 0;
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    return static_cast<unsigned>(std::min<std::size_t>({tasks, cores, limit}));
}

// Task: what one piece of work needs and gives (reused). Worker: what a thread keeps for
// itself between tasks (a compressor, scratch buffers); each thread, and the taker, has one.
template <class Task, class Worker>
class OrderedWork {
public:
    // Fills the next task; false when there is none left. Called by one thread at a time, in
    // order. May throw: the taker gets the exception when it reaches that task.
    using Make = std::function<bool(Task &)>;
    // Does the task; called on any thread, several at once. May throw, like `make`.
    using Do = std::function<void(Task &, Worker &)>;
    using NewWorker = std::function<std::unique_ptr<Worker>()>;

    OrderedWork(unsigned threads, std::size_t window, Make make, Do work, NewWorker newWorker)
        : slots_(std::max<std::size_t>(window, 1)),
          working_(threads),
          make_(std::move(make)),
          do_(std::move(work)),
          newWorker_(std::move(newWorker)) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }

    // Stops the threads (a task being done is finished first) and waits for them.
    ~OrderedWork() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto &thread : threads_) thread.join();
    }

    OrderedWork(const OrderedWork &) = delete;
    OrderedWork &operator=(const OrderedWork &) = delete;

    // The next task in the order made, once done; nullptr when every task was taken. The task
    // returned before is given back first (its slot is reused). Rethrows what making or doing
    // this task threw.
    Task *next() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_) {
            taken_ = false;
            first_ = (first_ + 1) % slots_.size();
            --count_;
            changed_.notify_all();
        }
        if (working_ == 0 && count_ == 0 && !ended_) {
            // No threads: make and do the task here.
            Slot &slot = slots_[(first_ + count_) % slots_.size()];
            ++count_;
            lock.unlock();
            if (!taker_) taker_ = newWorker_();
            bool made = false;
            try {
                made = make_(slot.task);
                if (made) do_(slot.task, *taker_);
            } catch (...) {
                slot.error = std::current_exception();
                made = true;
            }
            lock.lock();
            if (!made) {
                --count_;
                ended_ = true;
            } else {
                slot.done = true;
            }
        }
        changed_.wait(
            lock, [&] { return (count_ > 0 && slots_[first_].done) || (count_ == 0 && (ended_ || working_ == 0)); });
        if (count_ == 0 && !ended_) {
            lock.unlock();
            return next();  // every thread failed to start: work here
        }
        if (count_ == 0) return nullptr;
        Slot &slot = slots_[first_];
        taken_ = true;
        if (slot.error) {
            std::exception_ptr error = slot.error;
            slot.error = nullptr;
            slot.done = false;
            std::rethrow_exception(error);
        }
        slot.done = false;
        return &slot.task;
    }

private:
    struct Slot {
        Task task{};
        bool done = false;
        std::exception_ptr error;
    };

    void run() {
        std::unique_ptr<Worker> worker;
        try {
            worker = newWorker_();
        } catch (...) {
            // Without its worker this thread takes no task; the others, or the taker, go on.
            std::lock_guard<std::mutex> lock(mutex_);
            --working_;
            changed_.notify_all();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            // Slots given back but still counted as taken stay busy: count_ includes them.
            changed_.wait(lock, [&] { return stopping_ || ended_ || (!making_ && count_ < slots_.size()); });
            if (stopping_ || ended_) return;
            making_ = true;
            Slot &slot = slots_[(first_ + count_) % slots_.size()];
            ++count_;
            lock.unlock();
            bool made = false;
            try {
                made = make_(slot.task);
            } catch (...) {
                slot.error = std::current_exception();
                made = true;
            }
            lock.lock();
            making_ = false;
            if (!made) {
                --count_;
                ended_ = true;
                changed_.notify_all();
                return;
            }
            changed_.notify_all();
            if (!slot.error) {
                lock.unlock();
                try {
                    do_(slot.task, *worker);
                } catch (...) {
                    slot.error = std::current_exception();
                }
                lock.lock();
            }
            slot.done = true;
            changed_.notify_all();
        }
    }

    std::vector<Slot> slots_;  // a ring: count_ slots from first_ are made or being made
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    unsigned working_;     // threads that can take tasks
    bool taken_ = false;   // the slot at first_ is with the taker
    bool making_ = false;  // a thread is making the next task
    bool ended_ = false;   // `make` said there is no more
    bool stopping_ = false;
    Make make_;
    Do do_;
    NewWorker newWorker_;
    std::unique_ptr<Worker> taker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

}  // namespace mizuru::plugin
