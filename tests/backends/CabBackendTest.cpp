// TCab32 over a recording CAB32.DLL.
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/CAB32.h"

namespace mizuru::testing {
namespace {

// Checks what TCab32 sends to its library: a test calls a back-end method, then reads the recorded
// call and compares its command text, window, mode or size. SetUp creates cab, while options,
// output and session come from the base fixture; session scripts the library's answers and keeps
// the log. OnlyCall wants one logged call of an entry, so a test that calls the same entry again
// clears the log in between. TearDown frees the library unless the test has already given cab up.
class CabBackendTest : public BackendTest {
protected:
    void SetUp() override { cab = TArchiver::Create<TCab32>(); }
    void TearDown() override {
        if (cab) cab->FreeDLL();
    }

    std::string PackCommand() {
        // Dropping earlier calls first lets a test use this helper repeatedly and still find a
        // single Cab call.
        session.clearLog();
        cab->Pack(0, "a.cab", options, "/base", {std::string("f")}, false, output);
        return OnlyCall("Cab").text("command");
    }

    std::unique_ptr<TCab32> cab;
};

TEST_F(CabBackendTest, PacksADroppedFileWithTheExactCommandText) {
    options.a = 1;  // read by no CAB switch
    options.ResFileUsage = {ruOnPack};
    session.program({"Cab=32800"});

    EXPECT_EQ(cab->Pack(0, "/work/memo.cab", options, "/work/", {std::string("memo.txt")}, true, output), 32800);
    auto call = OnlyCall("Cab");
    // The two blanks after -a have separate sources: one belongs to the empty user options, the
    // other leads the archive name. ruOnPack is set, but this test names no response file, so
    // memo.txt itself stays in the command.
    EXPECT_EQ(call.text("command"), "-a  \"/work/memo.cab\" \"/work/\" \"memo.txt\" ");
    EXPECT_EQ(call.number("size"), 8192);
    EXPECT_EQ(cab->LastCommand, call.text("command"));
}

TEST_F(CabBackendTest, TurnsTheFiveOptionsIntoTheirSwitches) {
    struct Case {
        const char* what;
        std::function<void(TArchiverOptions&)> set;
        const char* switches;
    };
    const Case cases[] = {
        {"c = 1", [](auto& o) { o.c = 1; }, " -o"},
        {"c = 2", [](auto& o) { o.c = 2; }, ""},
        {"n = 1", [](auto& o) { o.n = 1; }, " -i"},
        {"n = 0", [](auto& o) { o.n = 0; }, ""},
        {"r = 1", [](auto& o) { o.r = 1; }, " -r"},
        {"x = 0", [](auto& o) { o.x = 0; }, " -j"},
        {"x = 1", [](auto& o) { o.x = 1; }, ""},
        {"ji = 1", [](auto& o) { o.ji = 1; }, " -q"},
        {"all, in order",
         [](auto& o) {
             // Assigned in the reverse of the expected order, so the switch order must come from
             // the back-end and not from the assignments.
             o.ji = 1;
             o.x = 0;
             o.r = 1;
             o.n = 1;
             o.c = 1;
             o.UserOptions = "-u";
         },
         " -o -i -r -j -q -u"},
    };
    for (const auto& c : cases) {
        // Without the reset a switch would leak into later rows: r = 1 would turn the x = 0 row's
        // " -j" into " -r -j".
        options.Reset();
        c.set(options);
        // Empty user options still leave their blank, so c = 1 gives "-a -o" followed by two
        // blanks. In the last row the blank is already part of " -u", and only the one before the
        // archive name follows.
        const std::string userBlank = options.UserOptions.empty() ? " " : "";
        EXPECT_EQ(PackCommand(), std::string("-a") + c.switches + userBlank + " \"a.cab\" \"/base/\" \"f\" ") << c.what;
    }
}

TEST_F(CabBackendTest, AnOwnerWindowAddsDashIUntilItIsKilled) {
    EXPECT_TRUE(cab->SetOwnerWindow(8, nullptr));
    EXPECT_EQ(OnlyCall("CabSetOwnerWindowEx").number("window"), 8);
    // This is the same -i that n = 1 produces, here caused by the window alone.
    EXPECT_EQ(PackCommand(), "-a -i  \"a.cab\" \"/base/\" \"f\" ");
    session.clearLog();
    EXPECT_TRUE(cab->KillOwnerWindow(8));
    EXPECT_EQ(OnlyCall("CabKillOwnerWindowEx").number("window"), 8);
    EXPECT_EQ(PackCommand(), "-a  \"a.cab\" \"/base/\" \"f\" ");
}

TEST_F(CabBackendTest, ExtractExpandsTheArchiveNameAndTakesTheResponseFileFlagFromResFileUsage) {
    const std::string list = dir + "/list.txt";
    options.ResFileName = list;
    const std::string archive = platform::ExpandFileName("sub/a.cab");

    // ruOnUnpack is the one use left out. The true passed to Extract must not override that, so
    // the name goes out directly and no list file appears.
    options.ResFileUsage = {ruOnPack, ruOnRemoveItem, ruOnUpdate};
    cab->Extract(0, "sub/a.cab", options, "/out", {std::string("m")}, true, output);
    EXPECT_EQ(OnlyCall("Cab").text("command"), "-x  \"" + archive + "\" \"/out/\" \"m\" ");
    EXPECT_FALSE(platform::FileExists(list));

    options.ResFileUsage = {ruOnUnpack};
    session.clearLog();
    // Now the set asks for a list while the argument says false, and the set wins again.
    cab->Extract(0, "sub/a.cab", options, "/out", {std::string("m")}, false, output);
    EXPECT_EQ(OnlyCall("Cab").text("command"), "-x  \"" + archive + "\" \"/out/\" \"@" + list + "\" ");
    EXPECT_EQ(ReadFile(list), "\"m\"\r\n");

    // Pack keeps the name as given and asks ruOnPack.
    options.ResFileUsage = {ruOnPack};
    session.clearLog();
    cab->Pack(0, "sub/a.cab", options, "/in", {std::string("n")}, false, output);
    EXPECT_EQ(OnlyCall("Cab").text("command"), "-a  \"sub/a.cab\" \"/in/\" \"@" + list + "\" ");
}

TEST_F(CabBackendTest, MakeSfxAndExtractMemSendTheirShortCommands) {
    cab->MakeSfx(0, "a.cab", options, "/out", output);
    EXPECT_EQ(OnlyCall("Cab").text("command"), "-f  \"a.cab\" \"/out/\" ");

    session.program({"extract=data", "CabExtractMem=3"});
    char buffer[8] = {};
    uint32_t written = 0;
    EXPECT_EQ(cab->ExtractMem(6, "a.cab", options, "m.txt", buffer, sizeof buffer, &written), 3);
    auto call = OnlyCall("CabExtractMem");
    // No command letter is sent, so the text starts with the blank of the empty user options and
    // the one before the archive name.
    EXPECT_EQ(call.text("command"), "  \"a.cab\" \"m.txt\" ");
    EXPECT_EQ(call.number("window"), 6);
    EXPECT_EQ(call.number("size"), 8);
    EXPECT_EQ(std::string(buffer, written), "data");
}

TEST_F(CabBackendTest, CheckArchiveAddsTheModesAndAnEmptyOutputBufferIsNull) {
    cab->CheckArchive("a.cab", 1, 16);
    auto check = OnlyCall("CabCheckArchive");
    EXPECT_EQ(check.text("archive"), "a.cab");
    // The two modes arrive as one number, 1 + 16 = 17.
    EXPECT_EQ(check.number("mode"), 17);

    output.clear();
    cab->Pack(0, "a.cab", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCall("Cab").text("output"), "null");
    EXPECT_EQ(OnlyCall("Cab").number("size"), 0);
}

TEST_F(CabBackendTest, DeleteAndUpdateAreNotSupported) {
    try {
        cab->Delete(0, "a.cab", options, "", {std::string("f")}, false, output);
        // Reached only if Delete returns normally; FAIL then leaves the test at once.
        FAIL();
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "この形式の書庫ではファイルの削除をサポートしておりません。");
    }
    try {
        cab->Update(0, "a.cab", options, "", {std::string("f")}, false, output);
        FAIL();
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "この形式の書庫では書庫の更新をサポートしておりません。");
    }
    // An empty log shows that both refusals come before any library call.
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(CabBackendTest, ProbeOpensWithoutAnExistenceTestAndClosesWhateverHandleItGot) {
    const std::string path = platform::ExpandFileName("no-such.cab");
    session.program({"CabOpenArchive=0"});
    EXPECT_FALSE(ProbeCabArchive("no-such.cab"));
    auto open = OnlyCall("CabOpenArchive");
    EXPECT_EQ(open.text("archive"), path);
    EXPECT_EQ(open.number("window"), 0);
    EXPECT_EQ(open.number("mode"), 8388610);
    // The close is expected even for handle 0, the value that made the probe answer false.
    EXPECT_EQ(OnlyCall("CabCloseArchive").number("handle"), 0);

    session.program({"CabOpenArchive=4"});
    session.clearLog();
    EXPECT_TRUE(ProbeCabArchive("no-such.cab"));
    EXPECT_EQ(OnlyCall("CabCloseArchive").number("handle"), 4);
}

TEST_F(CabBackendTest, AMissingLibraryFailsCreationWithItsMessageAndTheProbeAnswersFalse) {
    // Free the loaded library before switching directories, so that the next creation has to
    // search for it again.
    cab->FreeDLL();
    cab.reset();
    SearchLibrariesIn(LibrarySet("none"));
    try {
        TArchiver::Create<TCab32>();
        FAIL() << "created without CAB32.DLL";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "CAB 形式書庫を扱うには CAB32.DLL が 必要です。");
    }
    // The probe turns the failed load into false instead of letting EArchiver through.
    EXPECT_FALSE(ProbeCabArchive("a.cab"));
}

TEST_F(CabBackendTest, IsTheRegisteredBackEndForCab) {
    auto backend = CreateBackend(atCab);
    // CreateBackend hands back a general back-end; the cast gives null if it is of another type.
    EXPECT_NE(dynamic_cast<TCab32*>(backend.get()), nullptr);
}

}  // namespace
}  // namespace mizuru::testing
