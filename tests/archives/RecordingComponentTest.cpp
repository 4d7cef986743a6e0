// The component driving a real shared library: the recording library stands in for
// UNLHA32.DLL, so these tests see exactly what reaches a library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RecordingLibrary.h"
#include "TestCommand.h"
#include "archives/ARCHIVES.h"
#include "platform/Directory.h"
#include "platform/DynamicLibrary.h"

using namespace mizuru;
namespace fs = std::filesystem;

namespace {

// A back-end of the test's own: it builds a small command and calls the library's command
// entry, the way every real back-end does.
class TTestLha : public TArchiver {
public:
    // Loads at most once per process: the handle is static, so a later instance finds it non-zero
    // and skips the load. A failed load leaves it 0, throws, and is tried again on the next call.
    void LoadDLL() override {
        if (module == 0) module = platform::LoadLibrary("UNLHA32.DLL");
        if (module == 0) throw EArchiver(messages::LhaLibraryMissing);
    }
    // Does nothing on purpose: `module` is shared by all instances, so freeing it here would leave
    // the others with a dead handle.
    void FreeDLL() override {}
    int32_t Extract(HWND, const std::string&, TArchiverOptions&, const std::string&, const TFileList&, bool,
                    std::string&) override {
        return 0;
    }
    int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options, const std::string& baseDir,
                 const TFileList& files, bool useResFile, std::string& output) override {
        // Kept before the call so that a test can compare the component's LastCommand with the
        // text the library received.
        LastCommand = test_support::BuildTestPackCommand(options, archiveName, baseDir, files, useResFile);
        auto command = reinterpret_cast<MZ_COMMAND_PROC>(GetDLLProc(module, "Unlha"));
        // An empty buffer goes out as a null pointer with size 0; otherwise the library writes
        // straight into the caller's string, up to its size.
        return command(window, LastCommand.c_str(), output.empty() ? nullptr : output.data(),
                       static_cast<uint32_t>(output.size()));
    }
    bool SetOwnerWindow(HWND window, void* callback) override {
        TArchiver::SetOwnerWindow(window, callback);
        auto entry = reinterpret_cast<MZ_SETOWNERWINDOWEX_PROC>(GetDLLProc(module, "UnlhaSetOwnerWindowEx"));
        return entry(window, callback) != 0;
    }
    // Undoes SetOwnerWindow in reverse order: the library drops the window first, then the base
    // class does.
    bool KillOwnerWindow(HWND window) override {
        auto entry = reinterpret_cast<MZ_KILLOWNERWINDOWEX_PROC>(GetDLLProc(module, "UnlhaKillOwnerWindowEx"));
        bool result = entry(window) != 0;
        TArchiver::KillOwnerWindow(window);
        return result;
    }

    static inline platform::HMODULE module = 0;
};

// Each test gets a new session and a new directory. The session is a member, so it is already
// there when SetUp runs and outlives TearDown.
class RecordingComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LD_LIBRARY_PATH", recording::libraryDirectory().c_str(), 1);
        RegisterBackend(atLha, [] { return std::unique_ptr<TArchiver>(TArchiver::Create<TTestLha>()); });
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/mizuru-component-XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/memo.txt") << "memo";
        // A second memo.txt one level down, so that a recursive listing gives a different result
        // from a flat one.
        fs::create_directories(dir + "/sub");
        std::ofstream(dir + "/sub/memo.txt") << "memo below";
    }
    void TearDown() override { fs::remove_all(dir); }

    recording::RecordingSession session;
    std::string dir;
};

}  // namespace

TEST_F(RecordingComponentTest, ArchiverFilterHandsTheLibraryTheBuiltCommand) {
    session.program({"Unlha=5", "output=packed"});
    TArchiveFile file;
    file.SetFileName(dir + "/memo.lzh");
    file.SetOutputSize(64);
    file.Options().PackFilter = pfArchiver;
    file.Options().a = 1;
    // With null options the file's own Options() apply, which is how a = 1 becomes -a1. The
    // programmed 5 comes back unchanged as the result.
    EXPECT_EQ(file.PackFiles(0, nullptr, dir, {std::string("memo.txt")}), 5);
    auto calls = session.calls("Unlha");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text("command"), file.LastCommand());
    // The match is exact, spaces included. p and r were left unset, so neither appears.
    EXPECT_EQ(calls[0].text("command"), "u -+ -a1  \"" + dir + "/memo.lzh\" \"" + dir + "/\" \"memo.txt\" ");
    EXPECT_EQ(calls[0].number("size"), 64);
    EXPECT_STREQ(file.Output().c_str(), "packed");
}

TEST_F(RecordingComponentTest, ComponentFilterListsTheFilesOnACopy) {
    TArchiveFile file;
    file.SetFileName(dir + "/memo.lzh");
    file.SetOutputSize(8192);
    TArchiverOptions options;
    options.a = 1;
    options.r = 1;
    options.jx.Add("*.bak");
    options.ResFileUsage = {ruOnPack};
    EXPECT_EQ(file.PackFiles(0, &options, dir, {std::string("memo.txt")}), 0);
    auto calls = session.calls("Unlha");
    ASSERT_EQ(calls.size(), 1u);
    // The listing has used up r: it found sub/memo.txt itself, so the command names both files and
    // carries -p1 instead of -r1. The jx pattern is not passed on either.
    EXPECT_EQ(calls[0].text("command"),
              "u -+ -a1 -p1  \"" + dir + "/memo.lzh\" \"" + dir + "/\" \"memo.txt\" \"sub/memo.txt\" ");
    // The caller's set is as it was, although the listing changed r, p and jx on its copy.
    EXPECT_EQ(options.r, 1);
    EXPECT_EQ(options.p, -1);
    EXPECT_EQ(options.jx.Lines(), std::vector<std::string>{"*.bak"});
}

TEST_F(RecordingComponentTest, NothingListedMeansNoLibraryCall) {
    TArchiveFile file;
    file.SetFileName(dir + "/memo.lzh");
    file.SetOutputSize(16);
    // A leftover character, to prove that the output is cleared even when the library is not
    // called. It needs the size set above.
    file.Output()[0] = 'x';
    EXPECT_EQ(file.PackFiles(0, nullptr, dir, {std::string("nothing-*.none")}), 0);
    EXPECT_TRUE(session.calls("Unlha").empty());
    EXPECT_STREQ(file.Output().c_str(), "");
}

TEST_F(RecordingComponentTest, AbortDuringTheListingReturnsCancelled) {
    TArchiveFile file;
    file.SetFileName(dir + "/memo.lzh");
    // With recursion "*.txt" matches both memo.txt files, so a single report shows that the abort
    // stopped the listing at the first.
    file.Options().r = 1;
    std::vector<std::string> reported;
    file.OnProgress = [&](TArchiveFile*, int32_t state, MZ_EXTRACTINGINFOEX* record, bool& abort) {
        EXPECT_EQ(state, MZ_ARCEXTRACT_LISTING);
        reported.push_back(record->exinfo.szSourceFileName);
        abort = true;
    };
    // The current directory belongs to the whole process, so a cancelled listing must leave it as
    // it was.
    std::string cwd = platform::GetCurrentDir();
    EXPECT_EQ(file.PackFiles(0, nullptr, dir, {std::string("*.txt")}), 32800);
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_TRUE(session.calls("Unlha").empty());
    // Still empty because Pack, which builds the command, was never reached.
    EXPECT_EQ(file.LastCommand(), "");
    EXPECT_EQ(platform::GetCurrentDir(), cwd);
}

TEST_F(RecordingComponentTest, ProgressSentByTheLibraryReachesTheHandler) {
    session.program({"send_progress=1", "send_progress=2", "progress_name=inner.txt"});
    TArchiveFile file;
    file.SetFileName(dir + "/memo.lzh");
    // The component's own listing would also report to OnProgress; with this filter only the
    // library's two reports arrive.
    file.Options().PackFilter = pfArchiver;
    std::vector<std::pair<int32_t, std::string>> seen;
    file.OnProgress = [&](TArchiveFile*, int32_t state, MZ_EXTRACTINGINFOEX* record, bool& abort) {
        seen.emplace_back(state, record->exinfo.szSourceFileName);
        // State 1 is answered with 0 and state 2 with 1, which gives the "0,1" checked below.
        abort = state == 2;
    };
    file.PackFiles(0, nullptr, dir, {std::string("memo.txt")});
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, std::string>>{{1, "inner.txt"}, {2, "inner.txt"}}));
    auto calls = session.calls("Unlha");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text("progress_answers"), "0,1");
    ASSERT_EQ(session.calls("UnlhaSetOwnerWindowEx").size(), 1u);
    EXPECT_EQ(session.calls("UnlhaSetOwnerWindowEx")[0].number("window"), file.ProgressWindow());
    // The window is released once even though the handler asked to abort.
    EXPECT_EQ(session.calls("UnlhaKillOwnerWindowEx").size(), 1u);
}

TEST_F(RecordingComponentTest, MissingEntryNamesTheModulePath) {
    // Replaces the path from SetUp, which sets it again before the next test. The handle loaded
    // here is separate from TTestLha's and is freed at the end.
    setenv("LD_LIBRARY_PATH", recording::missingEntryDirectory().c_str(), 1);
    platform::HMODULE module = platform::LoadLibrary("UNLHA32.DLL");
    ASSERT_NE(module, 0u);
    try {
        GetDLLProc(module, "UnlhaFindNext");
        FAIL();
    } catch (const EArchiver& error) {
        // The message gives the path of the file actually loaded, libunlha32.so, not the requested
        // name UNLHA32.DLL.
        EXPECT_EQ(std::string(error.what()),
                  recording::missingEntryDirectory() + "/libunlha32.so に UnlhaFindNext のエントリが見つかりません。");
    }
    platform::FreeLibrary(module);
}
