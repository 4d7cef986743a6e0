// Holds the window's packing thread at a chosen progress report until the test lets it go,
// so that a test can look at the window while a drop is in the middle of its work, however
// fast or slow the machine is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/DropWindow.h"

namespace mizuru::app {

class PackingGate {
public:
    using TWhen = std::function<bool(int32_t state, const MZ_EXTRACTINGINFOEX& record)>;

    // Holds the packing thread at the first report `when` accepts. Release the gate, or
    // destroy it, before the window.
    PackingGate(TForm1& form, TWhen when) : form_(form), state_(std::make_shared<State>()) {
        // The packing thread may still be inside the observer when the gate goes: it shares
        // the state, never the gate.
        form_.SetProgressObserver(
            [state = state_, when = std::move(when)](int32_t progress, const MZ_EXTRACTINGINFOEX& record) {
                std::unique_lock lock(state->mutex);
                if (state->held || state->released || !when(progress, record)) return;
                state->held = true;
                state->changed.wait(lock, [&] { return state->released; });
            });
    }
    ~PackingGate() {
        Release();
        form_.SetProgressObserver(nullptr);
    }
    PackingGate(const PackingGate&) = delete;
    PackingGate& operator=(const PackingGate&) = delete;

    // Runs the event loop until the packing thread is held; false when it was not in time.
    bool WaitUntilHeld(int timeoutMs = 30000) {
        return RunEventsUntil(
            [this] {
                std::lock_guard lock(state_->mutex);
                return state_->held;
            },
            timeoutMs);
    }

    void Release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

    // Runs the event loop until `done` holds; false when it did not in time.
    static bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };

    TForm1& form_;
    std::shared_ptr<State> state_;
};

}  // namespace mizuru::app
