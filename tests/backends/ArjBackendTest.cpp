// TArj32 over the recording UNARJ32J.DLL and UNLHA32.DLL: which library each operation goes to,
// the command texts, the owner window registered with both libraries, and the probe.
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"
#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/ARJ32.h"

namespace mizuru::testing {
namespace {

// Two libraries are in play: the one that the TArj32 object loads for itself, and the shared
// LhaLibrary(), which a test can release or load on its own. The recording session of the base
// class logs the calls to both.
class ArjBackendTest : public BackendTest {
protected:
    void SetUp() override {
        LhaLibrary().Load();  // as the drop window's start-up leaves it
        arj = TArchiver::Create<TArj32>();
    }
    void TearDown() override {
        // Leave no variant or absent library behind for the next test.
        if (arj) arj->FreeDLL();
        LhaLibrary().Release();
    }

    // The entries called since the log was cleared, in order.
    std::vector<std::string> Entries() const {
        // Loading the libraries leaves nothing in this log, so straight after SetUp the list holds
        // just what the test itself caused.
        std::vector<std::string> entries;
        for (const auto& call : session.calls()) entries.push_back(call.entry());
        return entries;
    }

    // An archive file that exists, so that packing goes on to the library.
    std::string ExistingArchive() {
        const std::string path = dir + "/a.arj";
        // The recording library answers from its script, so the contents do not matter; it is the
        // file's existence that Pack looks at.
        WriteFile(path, "not really an archive");
        return path;
    }

    // Empty after a test has reset it, which is why TearDown checks it. A test that changes
    // libraries calls FreeDLL before it replaces the object.
    std::unique_ptr<TArj32> arj;
};

TEST_F(ArjBackendTest, ExtractsWithTheLhaCommandTextOnTheArjLibrary) {
    // Each script line sets the result of an entry or the text it writes. 321 has no meaning here
    // beyond showing that Extract hands the library's number back unchanged.
    session.program({"Unarj=321", "output=done"});

    EXPECT_EQ(arj->Extract(6, "/Work/a.arj", options, "/Out", {std::string("*.*")}, false, output), 321);

    EXPECT_EQ(Entries(), std::vector<std::string>{"Unarj"});
    auto call = OnlyCall("Unarj");
    // The double blank is where the empty user options would stand. The directory is given as
    // "/Out" and sent with a closing slash.
    EXPECT_EQ(call.text("command"), "x -+  \"/Work/a.arj\" \"/Out/\" \"*.*\" ");
    EXPECT_EQ(call.number("window"), 6);
    EXPECT_EQ(call.number("size"), 8192);
    // The length 5 makes the terminating NUL part of the comparison. The buffer starts filled with
    // 'x', so a missing terminator would show.
    EXPECT_EQ(output.substr(0, 5), std::string("done\0", 5));
    EXPECT_EQ(arj->LastCommand, call.text("command"));
}

// Unlike TLha32, Extract takes the response-file flag from its caller, whatever ResFileUsage
// says.
TEST_F(ArjBackendTest, ExtractUsesAResponseFileExactlyWhenTheCallerSaysSo) {
    const std::string list = dir + "/list.txt";
    options.ResFileName = list;
    const TFileList files{std::string("one"), std::string("two")};

    // The set of rules is empty and the flag is true, then the other way round below. In both
    // cases the command must follow the flag.
    options.ResFileUsage = {};
    arj->Extract(0, "a.arj", options, "/out", files, true, output);
    EXPECT_EQ(OnlyCall("Unarj").text("command"), "x -+  \"a.arj\" \"/out/\" \"@" + list + "\" ");
    // Each name stands in quotes on its own line, and every line ends in CR LF, the last one too.
    EXPECT_EQ(ReadFile(list), "\"one\"\r\n\"two\"\r\n");

    // The list of the first call is deleted, so the final check proves that the second call wrote
    // none.
    std::filesystem::remove(list);
    session.clearLog();
    options.ResFileUsage = {ruOnUnpack};
    arj->Extract(0, "a.arj", options, "/out", files, false, output);
    EXPECT_EQ(OnlyCall("Unarj").text("command"), "x -+  \"a.arj\" \"/out/\" \"one\" \"two\" ");
    EXPECT_FALSE(platform::FileExists(list));
}

TEST_F(ArjBackendTest, WritingCommandsStayLhaCommandsOnTheLhaLibrary) {
    // Pack refuses an archive that does not exist, so a real file is needed for the command to
    // reach the library.
    const std::string archive = ExistingArchive();
    const std::string quoted = "\"" + archive + "\"";
    const TFileList files{std::string("f")};
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        std::string command;
    };
    // Pack sends u, Update f, Delete d and MakeSfx s. Delete is the one that leaves out the base
    // directory it is given.
    const Case cases[] = {
        {"Pack", [&] { return arj->Pack(0, archive, options, "/base", files, false, output); },
         "u -+  " + quoted + " \"/base/\" \"f\" "},
        {"Delete", [&] { return arj->Delete(0, archive, options, "/base", files, false, output); },
         "d -+  " + quoted + " \"f\" "},
        {"Update", [&] { return arj->Update(0, archive, options, "/base", files, false, output); },
         "f -+  " + quoted + " \"/base/\" \"f\" "},
        {"MakeSfx", [&] { return arj->MakeSfx(0, archive, options, "/out", output); },
         "s -+  " + quoted + " \"/out/\" "},
    };
    session.program({"Unlha=32793"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case because OnlyCall accepts exactly one call of the entry.
        session.clearLog();
        EXPECT_EQ(c.run(), 32793);  // the LHA library's answer, unchanged
        EXPECT_EQ(Entries(), std::vector<std::string>{"Unlha"});
        EXPECT_EQ(OnlyCall("Unlha").text("command"), c.command);
    }
}

TEST_F(ArjBackendTest, PackingIntoAMissingArchiveIsRefusedBeforeAnyLibraryIsAsked) {
    const std::string archive = dir + "/new.arj";
    try {
        arj->Pack(0, archive, options, dir, {std::string("f")}, false, output);
        FAIL() << "packed into a new ARJ archive";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), messages::PackNotSupported);
    }
    // An empty log shows that the refusal comes from TArj32 itself, before either library is
    // called.
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(std::filesystem::exists(archive));
}

TEST_F(ArjBackendTest, ListingAndCheckingGoToTheArjLibrary) {
    // The script holds one member, so FindFirst finds it and the FindNext after it answers -1, the
    // end of the listing.
    session.program({"UnarjOpenArchive=9", "member=a.txt", "UnarjCheckArchive=0"});
    MZ_HARC handle = arj->OpenArchive(2, "sub/a.arj", 0x100);
    ASSERT_EQ(handle, 9u);
    MZ_INDIVIDUALINFO info{};
    EXPECT_EQ(arj->FindFirst(handle, &info, "*.txt"), 0);
    EXPECT_STREQ(info.szFileName, "a.txt");
    EXPECT_EQ(arj->FindNext(handle, &info), -1);
    EXPECT_EQ(arj->CloseArchive(handle), 0);
    EXPECT_EQ(arj->CheckArchive("sub/a.arj", 2, 16), 0);

    EXPECT_EQ(Entries(), (std::vector<std::string>{"UnarjOpenArchive", "UnarjFindFirst", "UnarjFindNext",
                                                   "UnarjCloseArchive", "UnarjCheckArchive"}));
    auto open = OnlyCall("UnarjOpenArchive");
    // OpenArchive sends the full path, while CheckArchive below passes the name on as it was
    // given.
    EXPECT_EQ(open.text("archive"), platform::ExpandFileName("sub/a.arj"));
    EXPECT_EQ(open.number("mode"), 0x100);
    auto check = OnlyCall("UnarjCheckArchive");
    EXPECT_EQ(check.text("archive"), "sub/a.arj");  // unexpanded
    // The caller's two numbers arrive as one: 2 and 16 give 18.
    EXPECT_EQ(check.number("mode"), 18);
}

TEST_F(ArjBackendTest, TheOwnerWindowGoesToBothLibrariesAndTheAnswerIsTheArjLibrarys) {
    // The LHA library answers 0 to both calls. SetOwnerWindow must still return true, since the
    // answer is taken from the ARJ library.
    session.program({"UnlhaSetOwnerWindowEx=0", "UnlhaKillOwnerWindowEx=0"});
    EXPECT_TRUE(arj->SetOwnerWindow(77, nullptr));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"UnlhaSetOwnerWindowEx", "UnarjSetOwnerWindowEx"}));
    for (const auto& call : session.calls()) EXPECT_EQ(call.number("window"), 77);
    EXPECT_EQ(arj->OwnerWindow, 77u);

    // With a window, the command text asks for no display of the library's own.
    session.clearLog();
    arj->Extract(0, "a.arj", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCall("Unarj").text("command"), "x -+ -n1  \"a.arj\" \"f\" ");

    session.clearLog();
    session.program({"UnarjKillOwnerWindowEx=0"});
    EXPECT_FALSE(arj->KillOwnerWindow(77));
    // The order is reversed from setting: the ARJ library lets go first, then the LHA library.
    // OwnerWindow is cleared although the answer was false.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"UnarjKillOwnerWindowEx", "UnlhaKillOwnerWindowEx"}));
    EXPECT_EQ(arj->OwnerWindow, 0u);
}

TEST_F(ArjBackendTest, WithoutTheLhaLibraryLoadedTheOwnerWindowStopsAtItsStep) {
    // UNLHA32.DLL could still be found in the search directory, but setting or killing the owner
    // window does not load it. The call then fails on the missing entry.
    LhaLibrary().Release();
    const auto raisesForMissingEntry = [](const std::function<void()>& operation, const char* entry) {
        try {
            operation();
            ADD_FAILURE() << "no error for " << entry;
        } catch (const EArchiver& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(entry) + messages::EntrySuffix), std::string::npos)
                << e.what();
        }
    };

    raisesForMissingEntry([&] { arj->SetOwnerWindow(5, nullptr); }, "UnlhaSetOwnerWindowEx");
    // The window is stored before the first library is asked, so it stays set although the call
    // raised an error.
    EXPECT_EQ(arj->OwnerWindow, 5u);
    EXPECT_TRUE(Entries().empty()) << "the ARJ library was asked";

    raisesForMissingEntry([&] { arj->KillOwnerWindow(5); }, "UnlhaKillOwnerWindowEx");
    EXPECT_EQ(Entries(), std::vector<std::string>{"UnarjKillOwnerWindowEx"});
    // Here the ARJ library has already let go when the LHA step fails, and OwnerWindow keeps its
    // value because it is cleared after both steps.
    EXPECT_EQ(arj->OwnerWindow, 5u);
}

TEST_F(ArjBackendTest, ExtractMemGoesToTheLhaLibraryUnlessTheArjLibraryHasIts) {
    // The results differ, 7 against 8, so the return value alone tells which library answered.
    session.program({"extract=hello", "UnlhaExtractMem=7", "UnarjExtractMem=8"});
    char buffer[16] = {};
    uint32_t written = 0;
    const std::string command = " -+  \"a.arj\" \"dir/m.txt\" ";

    // The recording UNARJ32J.DLL has no UnarjExtractMem.
    EXPECT_EQ(arj->ExtractMem(4, "a.arj", options, "dir/m.txt", buffer, sizeof buffer, &written), 7);
    EXPECT_EQ(Entries(), std::vector<std::string>{"UnlhaExtractMem"});
    EXPECT_EQ(OnlyCall("UnlhaExtractMem").text("command"), command);
    EXPECT_EQ(std::string(buffer, written), "hello");

    // The order matters: the loaded library is let go, then the search is turned to the directory
    // with the variant, and then a new object is made to load from there.
    arj->FreeDLL();
    SearchLibrariesIn(recording::arjExtractMemDirectory());
    arj = TArchiver::Create<TArj32>();
    session.clearLog();
    // Reset so that the length 5 of "hello" must come from the second call.
    written = 0;
    EXPECT_EQ(arj->ExtractMem(4, "a.arj", options, "dir/m.txt", buffer, sizeof buffer, &written), 8);
    EXPECT_EQ(Entries(), std::vector<std::string>{"UnarjExtractMem"});
    auto call = OnlyCall("UnarjExtractMem");
    EXPECT_EQ(call.text("command"), command);
    EXPECT_EQ(call.number("window"), 4);
    EXPECT_EQ(std::string(buffer, written), "hello");
    EXPECT_EQ(arj->LastCommand, command);
}

TEST_F(ArjBackendTest, EachLibraryIsNeededOnlyForItsOwnOperations) {
    // Both libraries are unloaded first; one that was still loaded could answer whatever the
    // search finds.
    arj->FreeDLL();
    arj.reset();
    LhaLibrary().Release();

    SearchLibrariesIn(LibrarySet("unlha32"));
    try {
        TArchiver::Create<TArj32>();
        FAIL() << "created without UNARJ32J.DLL";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。");
    }
    EXPECT_FALSE(ProbeArjArchive("x.arj"));
    // UNLHA32.DLL was there to be found, yet neither the failed creation nor the probe has loaded
    // it.
    EXPECT_FALSE(LhaLibrary().IsLoaded());

    SearchLibrariesIn(LibrarySet("unarj32j"));
    arj = TArchiver::Create<TArj32>();
    EXPECT_FALSE(LhaLibrary().IsLoaded());
    EXPECT_EQ(arj->Extract(0, "a.arj", options, "", {std::string("f")}, false, output), 0);
    try {
        // The archive exists, so the error must come from the LHA library that cannot be found.
        arj->Update(0, ExistingArchive(), options, "", {std::string("f")}, false, output);
        FAIL() << "updated without UNLHA32.DLL";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), messages::LhaLibraryMissing);
    }
}

TEST_F(ArjBackendTest, ProbeOpensTheFullPathWithNoCheckFirstAndAlwaysCloses) {
    const std::string path = platform::ExpandFileName("x.arj");
    for (const auto& [script, answer] :
         {std::pair{"UnarjOpenArchive=6", true}, std::pair{"UnarjOpenArchive=0", false}}) {
        SCOPED_TRACE(script);
        // A check result of 0 is scripted as a trap: a probe that asked UnarjCheckArchive first
        // would answer no in the first round as well.
        session.program({script, "UnarjCheckArchive=0"});
        session.clearLog();
        EXPECT_EQ(ProbeArjArchive("x.arj"), answer);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"UnarjOpenArchive", "UnarjCloseArchive"}));
        auto open = OnlyCall("UnarjOpenArchive");
        EXPECT_EQ(open.text("archive"), path);
        EXPECT_EQ(open.number("window"), 0);
        EXPECT_EQ(open.number("mode"), 8388610);
        // The handle passed to close is whatever open returned, 6 in one round and 0 in the other,
        // so even a failed open is followed by a close.
        EXPECT_EQ(OnlyCall("UnarjCloseArchive").number("handle"), open.number("result"));
    }
}

TEST_F(ArjBackendTest, IsTheBackEndForArjAndItsProbeComesBeforeTheLhaOne) {
    EXPECT_NE(dynamic_cast<TArj32*>(CreateBackend(atArj).get()), nullptr);

    // Every library answers yes: the later LHA probe wins. When only the ARJ library says yes
    // (the others after it say no), ARJ.
    EXPECT_EQ(DetectArchiverType(dir + "/x.bin", false), atLha);
    // The prefix before the colon ties an answer to one library, so UNARJ32J.DLL keeps its yes
    // while the ones asked after it refuse.
    session.program({"libunlha32:UnlhaCheckArchive=0", "libcab32:CabOpenArchive=0", "libunzip32:UnZipOpenArchive=0",
                     "liblmzip32:UnzipOpenArchive=0", "libbga32:BgaOpenArchive=0"});
    EXPECT_EQ(DetectArchiverType(dir + "/x.bin", false), atArj);
}

}  // namespace
}  // namespace mizuru::testing
