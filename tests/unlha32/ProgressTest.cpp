// Progress through the owner window's callback: the states and records sent, cancelling
// (32800, nothing lost, nothing left behind), and the temporary file in the -w directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/Messages.h"
#include "tests/unlha32/UnlhaApi.h"

using namespace lzhtest;
using namespace unlhatest;

namespace {

// The source is copied into a string, so an entry stays valid after the library's record is gone.
struct Seen {
    uint32_t state;
    std::string source;
    uint32_t size;
};
// Global because the callback is a plain function without a context argument; SetUp clears it for
// each test.
std::vector<Seen> seen;
// Decides what the callback returns: zero goes on, anything else cancels. While it is empty, each
// report is answered with zero.
std::function<int32_t(const Seen &)> answer;

int32_t onProgress(MZ_HWND, uint32_t, uint32_t state, MZ_EXTRACTINGINFOEX *info) {
    // The component reads the source name at byte offset 8 of the record.
    const char *source = reinterpret_cast<const char *>(info) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET;
    // Recorded before answering, so the report that triggers a cancel is in the list as well.
    seen.push_back({state, source, info->exinfo.dwFileSize});
    return answer ? answer(seen.back()) : 0;
}

// No window is created for this number. It only has to be the same in the registration, in the
// unlha call and in the removal.
constexpr MZ_HWND kWindow = 77;

class UnlhaProgress : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        // An answer left by an earlier test may hold references to that test's local variables, so
        // it must go before the callback can run again.
        answer = nullptr;
        ASSERT_NE(UnlhaApi::get().setOwnerWindow(kWindow, reinterpret_cast<void *>(&onProgress)), 0);
    }
    // The registration lives in the library, beyond the fixture object, so each test has to take
    // it back.
    void TearDown() override { EXPECT_NE(UnlhaApi::get().killOwnerWindow(kWindow), 0); }
};

std::size_t count(uint32_t state) {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.state == state; }));
}

std::size_t entriesIn(const std::string &dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST_F(UnlhaProgress, PackingReportsEveryFileByItsPath) {
    ScratchDir dir;
    // 3 << 20 is 3145728 bytes.
    writeFile(dir / "a.txt", textLike(3 << 20, 1));  // large enough for in-process reports
    writeFile(dir / "b.txt", std::string("b"));
    auto r = unlha("u -+ -n1 \"" + (dir / "p.lzh") + "\" \"" + dir.path().string() + "/\" a.txt b.txt", kWindow);
    ASSERT_EQ(r.code, 0) << r.output;
    // OPEN and END come once for the whole run, BEGIN once for each file. The number of INPROCESS
    // reports gets only a lower bound, as it depends on how the data is divided.
    EXPECT_EQ(count(MZ_ARCEXTRACT_OPEN), 1u);
    EXPECT_EQ(count(MZ_ARCEXTRACT_BEGIN), 2u);
    EXPECT_GE(count(MZ_ARCEXTRACT_INPROCESS), 2u);
    EXPECT_EQ(count(MZ_ARCEXTRACT_END), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().state, static_cast<uint32_t>(MZ_ARCEXTRACT_END));
    auto begin = std::find_if(seen.begin(), seen.end(), [](const Seen &s) { return s.state == MZ_ARCEXTRACT_BEGIN; });
    // The report carries the full path on disk, not the relative name stored in the archive.
    EXPECT_EQ(begin->source, dir / "a.txt");
    EXPECT_EQ(begin->size, 3u << 20);
}

TEST_F(UnlhaProgress, ANonZeroAnswerCancelsAndLosesNothing) {
    ScratchDir dir;
    const std::string base = dir.path().string() + "/", archive = dir / "c.lzh";
    writeFile(dir / "a.txt", textLike(100000, 2));
    writeFile(dir / "b.txt", textLike(100000, 3));
    // The answer is still empty here, so this first run can't be cancelled.
    ASSERT_EQ(unlha("u -+ \"" + archive + "\" \"" + base + "\" a.txt").code, 0);
    const auto before = readFile(archive);
    const std::size_t entries = entriesIn(dir.path().string());

    // Stop when the second file begins: the first is already in the temporary archive.
    answer = [](const Seen &s) { return s.state == MZ_ARCEXTRACT_BEGIN && s.source.ends_with("b.txt") ? 1 : 0; };
    // -c1 has a.txt packed again although its time hasn't changed, so there is finished work to
    // throw away when b.txt begins.
    auto r = unlha("u -+ -c1 \"" + archive + "\" \"" + base + "\" a.txt b.txt", kWindow);
    EXPECT_EQ(r.code, 32800);
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(entriesIn(dir.path().string()), entries) << "a temporary file was left behind";

    // Extraction stopped at its first member leaves no file behind either.
    answer = [](const Seen &s) { return s.state == MZ_ARCEXTRACT_BEGIN ? 1 : 0; };
    r = unlha("x -+ \"" + archive + "\" \"" + (dir / "out") + "/\"", kWindow);
    EXPECT_EQ(r.code, MZ_ERROR_USER_CANCEL);
    EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
}

TEST_F(UnlhaProgress, TheTemporaryArchiveIsWrittenInTheWorkDirectory) {
    ScratchDir dir;
    // The -w directory has to exist; a missing one ends the command with MZ_ERROR_TMP_OPEN.
    fs::create_directories(dir / "work");
    writeFile(dir / "a.txt", textLike(3 << 20, 4));
    std::size_t tempFilesSeen = 0;
    answer = [&](const Seen &s) {
        // Looks into the directory while data is being packed and keeps the highest count.
        // Afterwards the temporary file is gone, so a check after the call could not see it.
        if (s.state == MZ_ARCEXTRACT_INPROCESS) tempFilesSeen = std::max(tempFilesSeen, entriesIn(dir / "work"));
        return 0;
    };
    auto r =
        unlha("u -+ \"-w" + (dir / "work") + "/\" \"" + (dir / "w.lzh") + "\" \"" + dir.path().string() + "/\" a.txt",
              kWindow);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(tempFilesSeen, 1u);
    // The finished archive goes to w.lzh outside this directory, and nothing stays behind in it.
    EXPECT_EQ(entriesIn(dir / "work"), 0u);
    EXPECT_EQ(memberNames(dir / "w.lzh"), std::vector<std::string>{"a.txt"});
}

// The component registers its hidden window without a callback: progress then arrives as the
// "wm_arcextract" message through the platform layer.
TEST(UnlhaProgressMessage, APlatformWindowGetsTheMessageAndCanCancel) {
    ScratchDir dir;
    const std::string base = dir.path().string() + "/", archive = dir / "m.lzh";
    writeFile(dir / "a.txt", textLike(50000, 5));
    writeFile(dir / "b.txt", textLike(50000, 6));
    // Registering the same name yields the same number, which is how the window recognises the
    // library's message.
    const uint32_t message = mizuru::platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT);
    std::vector<std::pair<uintptr_t, std::string>> received;
    // Captured by reference, so one window first lets a run finish and later stops another.
    bool stopAtSecond = false;
    const mizuru::platform::HWND window = mizuru::platform::CreateHiddenWindow(
        [&](mizuru::platform::HWND, uint32_t msg, uintptr_t state, intptr_t record) -> intptr_t {
            if (msg != message) return 0;
            const char *source = reinterpret_cast<const char *>(record) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET;
            received.emplace_back(state, source);
            // The comparison becomes the message's result: 1 cancels, 0 goes on.
            return stopAtSecond && state == MZ_ARCEXTRACT_BEGIN && received.back().second.ends_with("b.txt");
        });
    ASSERT_NE(window, 0u);

    // The window passed to the call.
    auto r = unlha("u -+ -n1 \"" + archive + "\" \"" + base + "\" a.txt", window);
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().first, static_cast<uintptr_t>(MZ_ARCEXTRACT_END));
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [&](const auto &m) {
        return m.first == MZ_ARCEXTRACT_BEGIN && m.second == dir / "a.txt";
    }));

    // The window recorded with SetOwnerWindowEx, no callback; it answers "stop".
    const auto before = readFile(archive);
    // Reports of the first run must not mix with those of the second.
    received.clear();
    stopAtSecond = true;
    ASSERT_NE(UnlhaApi::get().setOwnerWindow(window, nullptr), 0);
    // No window is passed this time, so the cancel can only have come through the registration
    // above.
    r = unlha("u -+ -c1 \"" + archive + "\" \"" + base + "\" a.txt b.txt");
    EXPECT_EQ(r.code, MZ_ERROR_USER_CANCEL);
    EXPECT_TRUE(readFile(archive) == before);
    // Taken back while the window still exists, so the library never holds a destroyed one.
    EXPECT_NE(UnlhaApi::get().killOwnerWindow(window), 0);
    mizuru::platform::DestroyWindow(window);
}
