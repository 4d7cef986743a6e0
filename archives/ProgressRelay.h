// The hidden window through which an archiver library reports its progress: it receives the
// registered message "wm_arcextract" and hands the state and the library's progress record to
// a handler, answering 1 when the handler asked to abort, else 0. A back-end registers it as
// its owner window for the length of an operation (TAttachment).
#pragma once

#include <cstdint>
#include <functional>

#include "archives/Archiver.h"
#include "archives/ArchiverTypes.h"

namespace mizuru {

class TProgressRelay {
public:
    using THandler = std::function<void(int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& abort)>;

    // Registers the message (once per process) and creates the window.
    explicit TProgressRelay(THandler handler);
    ~TProgressRelay();
    TProgressRelay(const TProgressRelay&) = delete;
    TProgressRelay& operator=(const TProgressRelay&) = delete;

    HWND Window() const { return window_; }

    // Registers the relay's window with a back-end as its owner window, and unregisters it when
    // it ends. Errors of either are swallowed: progress is a convenience, and the operation
    // goes on without notifications. A null relay does nothing.
    class TAttachment {
    public:
        TAttachment(TProgressRelay* relay, TArchiver& archiver);
        ~TAttachment();
        TAttachment(const TAttachment&) = delete;
        TAttachment& operator=(const TAttachment&) = delete;

    private:
        TProgressRelay* relay_;
        TArchiver& archiver_;
    };

private:
    HWND window_ = 0;
};

}  // namespace mizuru
