#include "platform/Messages.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <mizuru/arcapi.h>

namespace mizuru::platform {
namespace {

std::mutex tableMutex;
std::map<std::string, uint32_t> registeredMessages;
uint32_t nextMessageId = 0xC000;
// Procedures are shared so a window destroyed while its procedure runs stays callable.
std::map<HWND, std::shared_ptr<WindowProc>> windows;
HWND nextWindowId = 1;
// The first error a procedure raised on this thread inside MzSendMessage, not yet raised again.
thread_local std::exception_ptr pendingWindowError;
HWND foregroundWindow = 0;

}  // namespace

uint32_t RegisterWindowMessage(const std::string& name) {
    if (name.empty()) return 0;
    std::lock_guard lock(tableMutex);
    auto [it, inserted] = registeredMessages.try_emplace(name, nextMessageId);
    if (inserted) ++nextMessageId;
    return it->second;
}

HWND CreateHiddenWindow(WindowProc procedure) {
    std::lock_guard lock(tableMutex);
    HWND id = nextWindowId++;
    if (nextWindowId == 0) nextWindowId = 1;  // 0 means no window
    windows[id] = std::make_shared<WindowProc>(std::move(procedure));
    return id;
}

bool DestroyWindow(HWND window) {
    std::lock_guard lock(tableMutex);
    return windows.erase(window) > 0;
}

bool IsWindow(HWND window) {
    std::lock_guard lock(tableMutex);
    return windows.count(window) > 0;
}

intptr_t SendMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<WindowProc> procedure;
    {
        std::lock_guard lock(tableMutex);
        auto it = windows.find(window);
        if (it == windows.end()) return 0;
        procedure = it->second;
    }
    // Called outside the lock: the procedure may create windows or send messages itself.
    return *procedure ? (*procedure)(window, message, wParam, lParam) : 0;
}

bool SetForegroundWindow(HWND window) {
    std::lock_guard lock(tableMutex);
    if (windows.count(window) == 0) return false;
    foregroundWindow = window;
    return true;
}

HWND GetForegroundWindow() {
    std::lock_guard lock(tableMutex);
    return windows.count(foregroundWindow) ? foregroundWindow : 0;
}

intptr_t DefWindowProc(HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

void DiscardWindowError() noexcept { pendingWindowError = nullptr; }

void RaiseWindowError() {
    if (!pendingWindowError) return;
    std::exception_ptr error = std::exchange(pendingWindowError, nullptr);
    std::rethrow_exception(error);
}

}  // namespace mizuru::platform

extern "C" uint32_t MzRegisterWindowMessage(const char* name) {
    return name ? mizuru::platform::RegisterWindowMessage(name) : 0;
}

extern "C" intptr_t MzSendMessage(MZ_HWND window, uint32_t message, uintptr_t wparam,
                                  intptr_t lparam) {
    try {
        return mizuru::platform::SendMessage(window, message, wparam, lparam);
    } catch (...) {
        // A procedure's exception must not cross into a C library: the library is told to stop,
        // and the error waits for the library's caller (RaiseWindowError).
        if (!mizuru::platform::pendingWindowError)
            mizuru::platform::pendingWindowError = std::current_exception();
        return 1;
    }
}
