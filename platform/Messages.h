// Registered window messages and hidden windows.
//
// A window is a 32-bit id issued here (0 = none) with a procedure. Sending a message calls
// the procedure synchronously on the caller's thread and returns its answer. Archiver
// libraries reach the same table through the C entries MzRegisterWindowMessage and
// MzSendMessage (declared in <mizuru/arcapi.h>), so their progress reaches the program's
// windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mizuru::platform {

using HWND = uint32_t;
using WindowProc =
    std::function<intptr_t(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// The id for a message name: the same id for the same name within the process, from 0xC000
// up; 0 for an empty name.
uint32_t RegisterWindowMessage(const std::string& name);

// A window that is never shown and only receives messages sent to it.
HWND CreateHiddenWindow(WindowProc procedure);
// Destroys it; false when no such window exists.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// Calls the window's procedure; 0 when there is no such window.
intptr_t SendMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Brings a window to the front (SetForegroundWindow): it becomes the window that
// GetForegroundWindow answers. False, and nothing changes, when no such window exists.
bool SetForegroundWindow(HWND window);
// The window last brought to the front; 0 for none (or when it was destroyed).
HWND GetForegroundWindow();
// What a procedure answers for a message it does not handle.
intptr_t DefWindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// An error that a window procedure raised while a C library sent it a message (through
// MzSendMessage) cannot travel through the library: the library is answered "stop" (1), and
// the error waits, one per thread, for the library's caller. Call DiscardWindowError before
// calling into a library and RaiseWindowError when the call has returned: it raises the error
// kept since, if any, and forgets it.
void DiscardWindowError() noexcept;
void RaiseWindowError();

}  // namespace mizuru::platform
