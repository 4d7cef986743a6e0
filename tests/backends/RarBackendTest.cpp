// TRar32 over a recording UNRAR32.DLL.
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"
#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/RAR32.h"

namespace mizuru::testing {
namespace {

// Checks what TRar32 and the RAR probe hand to the library, and which operations they refuse. A
// test sets options, may program the library's answers through session, runs an operation on rar
// and reads the recorded call back with OnlyCall. The log is cleared before a call is repeated, so
// that the earlier one is not read again. SetUp creates the back-end and TearDown frees the
// library it loaded.
class RarBackendTest : public BackendTest {
protected:
    void SetUp() override { rar = TArchiver::Create<TRar32>(); }
    void TearDown() override {
        // Null after the missing-library test, which frees and resets the back-end itself.
        if (rar) rar->FreeDLL();
    }

    std::string ExtractCommand(const std::string& baseDir = "/out") {
        session.clearLog();
        rar->Extract(0, "a.rar", options, baseDir, {std::string("f")}, false, output);
        return OnlyCall("Unrar").text("command");
    }

    std::unique_ptr<TRar32> rar;
};

TEST_F(RarBackendTest, ExtractsTheWorkedExampleWithTheExactCommandText) {
    session.program({"Unrar=32790"});
    EXPECT_EQ(rar->Extract(0, "/work/data.rar", options, "/out", {std::string("memo.txt")}, true, output), 32790);
    auto call = OnlyCall("Unrar");
    // The base directory gains its closing slash. The call passes true for a response file, but
    // ResFileUsage is unset, so memo.txt stays inline.
    EXPECT_EQ(call.text("command"), "-x -u  \"/work/data.rar\" \"/out/\" \"memo.txt\" ");
    EXPECT_EQ(call.number("size"), 8192);
    EXPECT_EQ(rar->LastCommand, call.text("command"));
    // An empty base directory leaves its argument out instead of sending empty quotes.
    EXPECT_EQ(ExtractCommand(""), "-x -u  \"a.rar\" \"f\" ");
}

TEST_F(RarBackendTest, TurnsXCMAndPIntoTheCommandAndItsSwitches) {
    struct Case {
        const char* what;
        std::function<void(TArchiverOptions&)> set;
        const char* head;
    };
    const Case cases[] = {
        {"x = 0", [](auto& o) { o.x = 0; }, "-e -u"},
        {"x = 1", [](auto& o) { o.x = 1; }, "-x -u"},
        {"c = 0", [](auto& o) { o.c = 0; }, "-x -u"},
        {"c = 1", [](auto& o) { o.c = 1; }, "-x"},
        {"m = 1", [](auto& o) { o.m = 1; }, "-x -u -y"},
        {"m = 0", [](auto& o) { o.m = 0; }, "-x -u"},
        {"p = 1", [](auto& o) { o.p = 1; }, "-x -u -s"},
        {"p = 0", [](auto& o) { o.p = 0; }, "-x -u"},
        {"all",
         [](auto& o) {
             // With c = 2 the -u is gone just as with c = 1. The switches follow the command
             // letter, and the user's own text comes last.
             o.x = 0;
             o.c = 2;
             o.m = 1;
             o.p = 1;
             o.UserOptions = "-k";
         },
         "-e -y -s -k"},
    };
    for (const auto& c : cases) {
        // Without the reset, a value set by one row would leak into the next.
        options.Reset();
        c.set(options);
        // The blank after the user options is written even when there are none: "-x -u" is
        // followed by two blanks, "-e -y -s -k" by one.
        const std::string userBlank = options.UserOptions.empty() ? " " : "";
        EXPECT_EQ(ExtractCommand(), std::string(c.head) + userBlank + " \"a.rar\" \"/out/\" \"f\" ") << c.what;
    }
}

TEST_F(RarBackendTest, ResFileUsageDecidesTheResponseFileAndExtractMemNeverUsesOne) {
    const std::string list = dir + "/list.txt";
    options.ResFileName = list;
    // Extraction is not covered by ruOnPack, so the true passed below is overruled and no list is
    // written.
    options.ResFileUsage = {ruOnPack};
    rar->Extract(0, "a.rar", options, "/out", {std::string("m")}, true, output);
    EXPECT_EQ(OnlyCall("Unrar").text("command"), "-x -u  \"a.rar\" \"/out/\" \"m\" ");
    EXPECT_FALSE(platform::FileExists(list));

    options.ResFileUsage = {ruOnUnpack};
    // ExtractCommand passes false, yet the list is used: the setting decides, not the argument.
    // Only the member names move into the file.
    EXPECT_EQ(ExtractCommand(), "-x -u  \"a.rar\" \"/out/\" \"@" + list + "\" ");
    EXPECT_EQ(ReadFile(list), "\"f\"\r\n");

    // Removed so that the last check proves ExtractMem wrote no list, although ruOnUnpack is still
    // set.
    std::filesystem::remove(list);
    session.program({"extract=rar data", "UnrarExtractMem=0"});
    session.clearLog();
    char buffer[32] = {};
    uint32_t written = 0;
    EXPECT_EQ(rar->ExtractMem(2, "a.rar", options, "m.txt", buffer, sizeof buffer, &written), 0);
    auto call = OnlyCall("UnrarExtractMem");
    // The leading blank stands where -x or -e would be, and no directory is sent.
    EXPECT_EQ(call.text("command"), " -u  \"a.rar\" \"m.txt\" ");
    EXPECT_EQ(call.number("window"), 2);
    EXPECT_EQ(std::string(buffer, written), "rar data");
    EXPECT_FALSE(platform::FileExists(list));
}

TEST_F(RarBackendTest, AnEmptyOutputGoesAsANullBuffer) {
    // The size sent follows the length of output, so a cleared string gives 0.
    output.clear();
    rar->Extract(0, "a.rar", options, "", {}, false, output);
    EXPECT_EQ(OnlyCall("Unrar").text("output"), "null");
    EXPECT_EQ(OnlyCall("Unrar").number("size"), 0);
}

TEST_F(RarBackendTest, CreatesNothingAndSaysSo) {
    ExpectMessage([&] { rar->Pack(0, "a.rar", options, "", {std::string("f")}, false, output); },
                  messages::PackNotSupported);
    ExpectMessage([&] { rar->Delete(0, "a.rar", options, "", {std::string("f")}, false, output); },
                  messages::DeleteNotSupported);
    ExpectMessage([&] { rar->Update(0, "a.rar", options, "", {std::string("f")}, false, output); },
                  messages::UpdateNotSupported);
    ExpectMessage([&] { rar->MakeSfx(0, "a.rar", options, "", output); }, messages::SfxNotSupported);
    EXPECT_TRUE(session.calls().empty());

    // Through the component the library is loaded first, then packing is refused.
    WriteFile(dir + "/memo.txt", "memo");
    TArchiveFile archive;
    archive.SetFileName(dir + "/memo.rar");
    ExpectMessage([&] { archive.PackFiles(0, nullptr, dir + "/", {std::string("memo.txt")}); },
                  messages::PackNotSupported);
}

TEST_F(RarBackendTest, AMissingLibraryComesBeforeTheRefusalToPack) {
    // Freed before the search path changes, so the component has to look for the library again.
    rar->FreeDLL();
    rar.reset();
    SearchLibrariesIn(LibrarySet("none"));
    TArchiveFile archive;
    ExpectMessage([&] { archive.SetFileName(dir + "/memo.rar"); }, "この機能の使用には UNRAR32.DLL が 必要です。");
    // The probe answers false here, while SetFileName raises the message.
    EXPECT_FALSE(ProbeRarArchive(dir + "/memo.rar"));
}

TEST_F(RarBackendTest, TheProbeOpensTheFullPathAndAlwaysClosesTheHandle) {
    const std::string path = platform::ExpandFileName("sub/x.rar");
    // A handle of 0 means the file is not taken for RAR, but the close call is still expected,
    // with that 0.
    session.program({"UnrarOpenArchive=0"});
    EXPECT_FALSE(ProbeRarArchive("sub/x.rar"));
    auto open = OnlyCall("UnrarOpenArchive");
    EXPECT_EQ(open.text("archive"), path);
    EXPECT_EQ(open.number("window"), 0);
    EXPECT_EQ(open.number("mode"), 8388610);
    EXPECT_EQ(OnlyCall("UnrarCloseArchive").number("handle"), 0);

    session.program({"UnrarOpenArchive=9"});
    session.clearLog();
    EXPECT_TRUE(ProbeRarArchive("sub/x.rar"));
    EXPECT_EQ(OnlyCall("UnrarCloseArchive").number("handle"), 9);
    EXPECT_NE(dynamic_cast<TRar32*>(CreateBackend(atRar).get()), nullptr);
}

}  // namespace
}  // namespace mizuru::testing
