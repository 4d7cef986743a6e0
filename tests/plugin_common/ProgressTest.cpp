/*
 * Checks how a progress report travels to an owner and how the answer comes back. ProgressSender
 * picks the target from the window given with the command and the OwnerWindows records, then
 * delivers an MZ_EXTRACTINGINFOEX as a window message or through a registered callback. A nonzero
 * answer makes report return true, which means cancel. Hidden windows with counting handlers play
 * the owner.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Messages.h"
#include "plugins/common/Progress.h"

using namespace mizuru::plugin;
namespace platform = mizuru::platform;

namespace {

// What the handler saw in the last message, except answer, which the test sets and the handler
// returns. The texts are copied into strings, so the checks do not depend on the sender's record
// after report returns.
struct Seen {
    int calls = 0;
    uint32_t message = 0;
    uintptr_t state = 0;
    std::string source, destination, mode;
    uint32_t size = 0, written = 0;
    intptr_t answer = 0;
};

}  // namespace

TEST(Progress, SendsToAPlatformWindowAndReportsCancel) {
    Seen seen;
    const platform::HWND window = platform::CreateHiddenWindow(
        [&seen](platform::HWND, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            const auto *record = reinterpret_cast<const MZ_EXTRACTINGINFOEX *>(lParam);
            ++seen.calls;
            seen.message = message;
            seen.state = wParam;
            // The component reads the source name at byte offset 8.
            seen.source = reinterpret_cast<const char *>(record) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET;
            seen.destination = record->exinfo.szDestFileName;
            seen.mode = record->szMode;
            seen.size = record->exinfo.dwFileSize;
            seen.written = record->exinfo.dwWriteSize;
            return seen.answer;
        });
    ASSERT_NE(window, 0u);

    OwnerWindows owners;
    MemberInfo member;
    member.method = "-lh5-";
    ProgressSender sender(owners, window);
    EXPECT_FALSE(sender.report(MZ_ARCEXTRACT_BEGIN, "/w/memo.txt", "memo.txt", 100, 0, &member));
    EXPECT_EQ(seen.calls, 1);
    // Registering the same name again yields the same message number.
    EXPECT_EQ(seen.message, platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT));
    EXPECT_EQ(seen.state, static_cast<uintptr_t>(MZ_ARCEXTRACT_BEGIN));
    EXPECT_EQ(seen.source, "/w/memo.txt");
    EXPECT_EQ(seen.destination, "memo.txt");
    EXPECT_EQ(seen.mode, "-lh5-");
    EXPECT_EQ(seen.size, 100u);

    seen.answer = 1;  // the owner asks to stop
    EXPECT_TRUE(sender.report(MZ_ARCEXTRACT_INPROCESS, "/w/memo.txt", "memo.txt", 100, 50));
    EXPECT_EQ(seen.written, 50u);

    // A window recorded with SetOwnerWindowEx serves commands given window 0.
    EXPECT_FALSE(ProgressSender(owners, 0).hasOwner());
    ASSERT_TRUE(owners.set(window, nullptr));
    // answer is still 1, so the recorded window both receives this third message and cancels.
    EXPECT_TRUE(ProgressSender(owners, 0).report(MZ_ARCEXTRACT_END, "", "", 0, 0));
    EXPECT_EQ(seen.calls, 3);
    EXPECT_TRUE(owners.kill(window));
    EXPECT_FALSE(owners.kill(window));
    // With the record gone there is no target: report returns false without a call, so the count
    // stays at 3.
    EXPECT_FALSE(ProgressSender(owners, 0).report(MZ_ARCEXTRACT_END, "", "", 0, 0));
    EXPECT_EQ(seen.calls, 3);
    platform::DestroyWindow(window);
}

namespace {
// Kept outside the test because a plain function pointer cannot capture a local counter.
int callbackCalls = 0;
int32_t cancellingCallback(MZ_HWND, uint32_t message, uint32_t state, MZ_EXTRACTINGINFOEX *info) {
    ++callbackCalls;
    EXPECT_EQ(message, arcExtractMessage());
    EXPECT_EQ(state, static_cast<uint32_t>(MZ_ARCEXTRACT_OPEN));
    EXPECT_STREQ(info->exinfo.szSourceFileName, "a.cab");
    return 1;
}
}  // namespace

TEST(Progress, RegisteredCallbackIsCalledInsteadOfTheMessage) {
    int windowCalls = 0;
    const platform::HWND window =
        platform::CreateHiddenWindow([&windowCalls](platform::HWND, uint32_t, uintptr_t, intptr_t) -> intptr_t {
            ++windowCalls;
            return 0;
        });
    OwnerWindows owners;
    ASSERT_TRUE(owners.set(window, reinterpret_cast<void *>(&cancellingCallback)));
    EXPECT_TRUE(ProgressSender(owners, window).report(MZ_ARCEXTRACT_OPEN, "a.cab", "", 0, 0));
    EXPECT_EQ(callbackCalls, 1);
    EXPECT_EQ(windowCalls, 0);
    // Another window passed with the command gets the message, not the callback.
    const platform::HWND other =
        platform::CreateHiddenWindow([&windowCalls](platform::HWND, uint32_t, uintptr_t, intptr_t) -> intptr_t {
            ++windowCalls;
            return 0;
        });
    // The callback belongs to the window it was set for. This window answers 0, so report returns
    // false, and the shared windowCalls rises to 1.
    EXPECT_FALSE(ProgressSender(owners, other).report(MZ_ARCEXTRACT_OPEN, "a.cab", "", 0, 0));
    EXPECT_EQ(callbackCalls, 1);
    EXPECT_EQ(windowCalls, 1);
    platform::DestroyWindow(window);
    platform::DestroyWindow(other);
}
