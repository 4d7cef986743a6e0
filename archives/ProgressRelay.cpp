/*
 * Turns a library's progress messages into handler calls: the window's procedure owns the handler,
 * while an attachment only borrows its relay and back-end, so both must outlive it.
 */
#include "archives/ProgressRelay.h"

#include <utility>

namespace mizuru {
namespace {

// The id of "wm_arcextract", registered once per process on first need.
uint32_t ArcExtractMessage() {
    static const uint32_t id = platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT);
    return id;
}

}  // namespace

TProgressRelay::TProgressRelay(THandler handler) {
    const uint32_t message = ArcExtractMessage();
    // The procedure captures no relay pointer, so it can already answer messages that arrive
    // during creation, before window_ is set.
    window_ = platform::CreateHiddenWindow(
        [message, handler = std::move(handler)](HWND window, uint32_t msg, uintptr_t wParam,
                                                intptr_t lParam) -> intptr_t {
            if (msg != message) return platform::DefWindowProc(window, msg, wParam, lParam);
            bool abort = false;
            handler(static_cast<int32_t>(wParam), reinterpret_cast<MZ_EXTRACTINGINFOEX*>(lParam),
                    abort);
            return abort ? 1 : 0;
        });
}

TProgressRelay::~TProgressRelay() { platform::DestroyWindow(window_); }

TProgressRelay::TAttachment::TAttachment(TProgressRelay* relay, TArchiver& archiver)
    : relay_(relay), archiver_(archiver) {
    if (!relay_) return;
    try {
        archiver_.SetOwnerWindow(relay_->Window(), nullptr);
    } catch (...) {}
}

TProgressRelay::TAttachment::~TAttachment() {
    if (!relay_) return;
    try {
        // Runs even when registering failed; an exception leaving a destructor would end the
        // program.
        archiver_.KillOwnerWindow(relay_->Window());
    } catch (...) {}
}

}  // namespace mizuru
