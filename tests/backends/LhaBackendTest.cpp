// TLha32 over a recording UNLHA32.DLL: the command texts it sends, the calls it makes and the
// errors it raises.
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/LHA32.h"
#include "support/EveryOption.h"

namespace mizuru::testing {
namespace {

// Checks TLha32 from command text to error message against a library that logs its calls. A test
// fills the shared options, scripts answers through session where it needs them, calls lha and
// reads the logged call back with OnlyCall. The option tests go through PackCommand, which packs a
// fixed file so that only the switches vary. Loaded library state can outlast a back-end object,
// so tests that change the search directory call FreeDLL first, and TearDown calls it again if lha
// is still held.
class LhaBackendTest : public BackendTest {
protected:
    void SetUp() override { lha = TArchiver::Create<TLha32>(); }
    void TearDown() override {
        // Leave no missing-entry or absent library behind for the next test.
        if (lha) lha->FreeDLL();
    }

    // Packs "f" from /base into a.lzh and answers the command text the library received.
    std::string PackCommand() {
        session.clearLog();
        lha->Pack(0, "a.lzh", options, "/base", {std::string("f")}, false, output);
        return OnlyCall("Unlha").text("command");
    }

    std::unique_ptr<TLha32> lha;
};

TEST_F(LhaBackendTest, PacksADroppedFileWithTheExactCommandTextAndReturnsTheLibraryResult) {
    // What the component hands on after listing: a = 1, and p = 1 from the listing.
    options.a = 1;
    options.p = 1;
    options.ResFileUsage = {ruOnPack};
    // The first entry sets the return value of Unlha, the second the text it writes into the
    // output buffer.
    session.program({"Unlha=12345", "output=packed"});

    int32_t result = lha->Pack(0, "/work/memo.lzh", options, "/work/", {std::string("memo.txt")}, true, output);

    EXPECT_EQ(result, 12345);
    auto call = OnlyCall("Unlha");
    EXPECT_EQ(call.text("command"), "u -+ -a1 -p1  \"/work/memo.lzh\" \"/work/\" \"memo.txt\" ");
    EXPECT_EQ(call.number("window"), 0);
    EXPECT_EQ(call.number("size"), 8192);
    // The explicit length 7 keeps the terminating NUL in the expected string, so the comparison
    // covers "packed" and its end. The substr is needed because output keeps its full buffer
    // length.
    EXPECT_EQ(output.substr(0, 7), std::string("packed\0", 7));  // the caller's buffer was used
    EXPECT_EQ(lha->LastCommand, call.text("command"));
}

// One row of the switch table. set changes freshly reset options, and command is the whole
// expected text, so stray blanks or switches in unexpected places also fail the row.
struct SwitchCase {
    const char* what;
    std::function<void(TArchiverOptions&)> set;
    const char* command;
};

TEST_F(LhaBackendTest, TurnsEachGivenOptionIntoItsSwitchInTheLibrarysOrder) {
    const SwitchCase cases[] = {
        {"reset options", [](auto&) {}, "u -+  \"a.lzh\" \"/base/\" \"f\" "},
        {"n = 0 is given", [](auto& o) { o.n = 0; }, "u -+ -n0  \"a.lzh\" \"/base/\" \"f\" "},
        {"negative value", [](auto& o) { o.p = -2; }, "u -+ -p-2  \"a.lzh\" \"/base/\" \"f\" "},
        {"w gets its slash", [](auto& o) { o.w = "/tmp"; }, "u -+ \"-w/tmp/\"  \"a.lzh\" \"/base/\" \"f\" "},
        {"w empty", [](auto& o) { o.w = ""; }, "u -+  \"a.lzh\" \"/base/\" \"f\" "},
        {"jo empty is given", [](auto& o) { o.jo = ""; }, "u -+ \"-jo\"  \"a.lzh\" \"/base/\" \"f\" "},
        {"jx between jw and jyc",
         [](auto& o) {
             // Set in the order jw, jyc, jx, yet the jx switches must come out between the other
             // two, with one quoted switch for each pattern.
             o.jw = 1;
             o.jyc = 0;
             o.jx.Add("*.bak");
             o.jx.Add("*.tmp");
         },
         "u -+ -jw1 \"-jx*.bak\" \"-jx*.tmp\" -jyc0  \"a.lzh\" \"/base/\" \"f\" "},
        {"user options and user file list unchanged",
         [](auto& o) {
             // The double blank inside the user options must survive. Only one blank follows -x,
             // because the extra one seen in other rows belongs to empty user options.
             o.UserOptions = "-gm1  -x";
             // Appended as it stands after the last file name, without added quotes or a closing
             // blank.
             o.UserFileList = "\"g\" h";
         },
         "u -+ -gm1  -x \"a.lzh\" \"/base/\" \"f\" \"g\" h"},
        {"every option, each with its own value",
         [](auto& o) {
             // Distinct values make a mix-up visible: if a and c were swapped, the text would show
             // -a11 -c10 instead of -a10 -c11.
             test_support::SetEveryOptionDistinctly(o);
             o.w = "/w";
             o.jx.Add("*.bak");
             o.jx.Add("*.tmp");
             o.UserOptions = "U";
             o.UserFileList = "L";
         },
         "u -+ -a10 -c11 -e12 -f13 -h14 -i15 -l16 -m17 -n18 -o19 -p20 -r21 -s22 -t23 -u24 "
         "\"-w/w/\" -x25 -y26 -z27 -jc28 -jd29 -je30 -jf31 -jh32 -ji33 -jm34 -jn35 \"-joJO\" "
         "\"-jobJOB\" -jp36 -jr37 -jss38 -jw39 \"-jx*.bak\" \"-jx*.tmp\" -jyc40 -jyd41 -jyk42 "
         "-jyn43 -jyo44 \"-jzJZ\" -ga45 -gd46 -ge47 -gf48 -gj49 -gm50 -gn51 -go52 -gp53 "
         "\"-grGR\" -gs54 -gu55 -gw56 U \"a.lzh\" \"/base/\" \"f\" L"},
    };
    for (const auto& c : cases) {
        options.Reset();
        c.set(options);
        EXPECT_EQ(PackCommand(), c.command) << c.what;
    }
}

TEST_F(LhaBackendTest, AnOwnerWindowForcesN1UntilItIsKilled) {
    // Without a window this would send -n0, as the switch table shows, so the -n1 below can only
    // come from the window.
    options.n = 0;
    EXPECT_TRUE(lha->SetOwnerWindow(77, nullptr));
    auto set = OnlyCall("UnlhaSetOwnerWindowEx");
    EXPECT_EQ(set.number("window"), 77);
    EXPECT_EQ(set.text("callback"), "null");
    EXPECT_EQ(PackCommand(), "u -+ -n1  \"a.lzh\" \"/base/\" \"f\" ");
    options.n = -1;
    EXPECT_EQ(PackCommand(), "u -+ -n1  \"a.lzh\" \"/base/\" \"f\" ");

    session.clearLog();
    EXPECT_TRUE(lha->KillOwnerWindow(77));
    EXPECT_EQ(OnlyCall("UnlhaKillOwnerWindowEx").number("window"), 77);
    EXPECT_FALSE(lha->HasOwnerWindow());
    // With the window gone, the option's own value counts again.
    options.n = 0;
    EXPECT_EQ(PackCommand(), "u -+ -n0  \"a.lzh\" \"/base/\" \"f\" ");
}

TEST_F(LhaBackendTest, OwnerWindowIsRecordedEvenWhenTheLibraryRefusesIt) {
    session.program({"UnlhaSetOwnerWindowEx=0", "UnlhaKillOwnerWindowEx=0"});
    EXPECT_FALSE(lha->SetOwnerWindow(5, nullptr));
    // The handle is kept although the call reported failure, so OwnerWindow does not tell whether
    // the library accepted it.
    EXPECT_EQ(lha->OwnerWindow, 5u);
    // The handle 9 differs from the recorded 5 and the library refuses as well, yet the record is
    // still cleared to 0.
    EXPECT_FALSE(lha->KillOwnerWindow(9));
    EXPECT_EQ(lha->OwnerWindow, 0u);
}

// Extract, Pack, Delete and Update decide on the response file by their own member of
// ResFileUsage, whatever flag their caller passes. Delete never sends a base directory.
TEST_F(LhaBackendTest, EachFileOperationTakesTheResponseFileFlagFromResFileUsage) {
    using Operation = int32_t (TLha32::*)(HWND, const std::string&, TArchiverOptions&, const std::string&,
                                          const TFileList&, bool, std::string&);
    struct Case {
        const char* name;
        Operation operation;
        TResFileUse use;
        const char* head;  // command letter and what precedes the file list
    };
    const Case cases[] = {
        {"Extract", &TLha32::Extract, ruOnUnpack, "x -+  \"a.lzh\" \"/base/\""},
        {"Pack", &TLha32::Pack, ruOnPack, "u -+  \"a.lzh\" \"/base/\""},
        {"Delete", &TLha32::Delete, ruOnRemoveItem, "d -+  \"a.lzh\""},
        {"Update", &TLha32::Update, ruOnUpdate, "f -+  \"a.lzh\" \"/base/\""},
    };
    const std::string list = dir + "/list.txt";
    options.ResFileName = list;
    const TFileList files{std::string("one"), std::string("two")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's list, so the content read below must have been written by
        // this operation.
        std::filesystem::remove(list);

        // Only this operation's own use is in the set and the call passes false, so a list file
        // shows that the set decides.
        options.ResFileUsage = {c.use};
        session.clearLog();
        ((*lha).*c.operation)(0, "a.lzh", options, "/base", files, false, output);
        EXPECT_EQ(OnlyCall("Unlha").text("command"), std::string(c.head) + " \"@" + list + "\" ");
        // The list holds one quoted name per line, each line ended by CR LF, in the order of
        // files.
        EXPECT_EQ(ReadFile(list), "\"one\"\r\n\"two\"\r\n");

        // The opposite case: for Pack the set becomes unpack, remove and update, and the call
        // passes true. The names must then stand in the command itself.
        TResFileUsage others{ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate};
        others.Exclude(c.use);
        options.ResFileUsage = others;
        session.clearLog();
        ((*lha).*c.operation)(0, "a.lzh", options, "/base", files, true, output);
        EXPECT_EQ(OnlyCall("Unlha").text("command"), std::string(c.head) + " \"one\" \"two\" ");
    }
}

// Without a base directory, "./" stands before a first name that ends with '/' in a command
// that reads one; Delete and ExtractMem read none and get the names alone.
TEST_F(LhaBackendTest, ANameEndingInASlashIsNotSentWhereTheBaseDirectoryStands) {
    // The slash on the first name matters: right after the archive name, "sub/" would be taken for
    // the base directory. Extract therefore puts "./" in front of it.
    const TFileList names{std::string("sub/"), std::string("b.txt")};
    lha->Extract(0, "a.lzh", options, "", names, false, output);
    EXPECT_EQ(OnlyCall("Unlha").text("command"), "x -+  \"a.lzh\" \"./\" \"sub/\" \"b.txt\" ");
    session.clearLog();
    lha->Delete(0, "a.lzh", options, "", names, false, output);
    EXPECT_EQ(OnlyCall("Unlha").text("command"), "d -+  \"a.lzh\" \"sub/\" \"b.txt\" ");
    session.clearLog();
    // Only the command text is of interest here, so no buffer is offered: null with size 0, and no
    // place for the written count.
    lha->ExtractMem(0, "a.lzh", options, "sub/", nullptr, 0, nullptr);
    EXPECT_EQ(OnlyCall("UnlhaExtractMem").text("command"), " -+  \"a.lzh\" \"sub/\" ");
}

TEST_F(LhaBackendTest, MakeSfxPutsTheDirectoryWhereTheBaseDirectoryStandsAndNoFileName) {
    lha->MakeSfx(3, "a.lzh", options, "/out", output);
    auto call = OnlyCall("Unlha");
    // The two blanks before the archive name appear here as in Pack, and /out gains its closing
    // slash.
    EXPECT_EQ(call.text("command"), "s -+  \"a.lzh\" \"/out/\" ");
    EXPECT_EQ(call.number("window"), 3);
}

TEST_F(LhaBackendTest, ExtractMemSendsTheMemberAloneAndHandsBackTheLibrarysAnswer) {
    options.ResFileName = dir + "/list.txt";  // never used for one member
    // Two separate answers: the bytes to extract and the return value 7, which is unrelated to the
    // 5 bytes written.
    session.program({"extract=hello", "UnlhaExtractMem=7"});
    char buffer[16] = {};
    uint32_t written = 0;

    EXPECT_EQ(lha->ExtractMem(4, "a.lzh", options, "dir/m.txt", buffer, sizeof buffer, &written), 7);

    auto call = OnlyCall("UnlhaExtractMem");
    EXPECT_EQ(call.text("command"), " -+  \"a.lzh\" \"dir/m.txt\" ");
    EXPECT_EQ(call.number("window"), 4);
    EXPECT_EQ(call.number("size"), 16);
    EXPECT_EQ(call.text("reserved1"), "null");
    EXPECT_EQ(call.text("reserved2"), "null");
    // Building the string from written checks the reported count along with the bytes; a count of
    // 4 would give "hell".
    EXPECT_EQ(std::string(buffer, written), "hello");
    EXPECT_EQ(lha->LastCommand, call.text("command"));
    // A list file name was set, so its absence on disk shows that ExtractMem wrote none.
    EXPECT_FALSE(platform::FileExists(options.ResFileName));
}

TEST_F(LhaBackendTest, AnEmptyOutputBufferIsPassedAsNullWithSizeZero) {
    // An empty string has no room for output, so the library is told so by a null pointer and size
    // 0, not by a pointer to an empty buffer.
    output.clear();
    lha->Pack(0, "a.lzh", options, "", {std::string("f")}, false, output);
    auto call = OnlyCall("Unlha");
    EXPECT_EQ(call.text("output"), "null");
    EXPECT_EQ(call.number("size"), 0);
}

TEST_F(LhaBackendTest, ListingOpensTheFullPathAndPassesHandleAndRecordThrough) {
    session.program({"UnlhaOpenArchive=9", "member=a.txt"});
    MZ_HARC handle = lha->OpenArchive(2, "sub/a.lzh", 0x100);
    // An assertion that stops the test, as the listing calls below all depend on this handle.
    ASSERT_EQ(handle, 9u);
    MZ_INDIVIDUALINFO info{};
    EXPECT_EQ(lha->FindFirst(handle, &info, "*.txt"), 0);
    EXPECT_STREQ(info.szFileName, "a.txt");
    // Only one member was scripted, so the second step finds nothing and -1 is handed back
    // unchanged.
    EXPECT_EQ(lha->FindNext(handle, &info), -1);
    EXPECT_EQ(lha->CloseArchive(handle), 0);

    auto open = OnlyCall("UnlhaOpenArchive");
    // Opening expands the relative name, unlike CheckArchive, which sends it as given.
    EXPECT_EQ(open.text("archive"), platform::ExpandFileName("sub/a.lzh"));
    EXPECT_EQ(open.number("window"), 2);
    EXPECT_EQ(open.number("mode"), 0x100);
    EXPECT_EQ(OnlyCall("UnlhaFindFirst").text("wildcard"), "*.txt");
    EXPECT_EQ(OnlyCall("UnlhaFindNext").number("handle"), 9);
    EXPECT_EQ(OnlyCall("UnlhaCloseArchive").number("handle"), 9);
}

TEST_F(LhaBackendTest, CheckArchivePassesTheNameUnchangedAndTheSumOfBothModes) {
    session.program({"UnlhaCheckArchive=0"});
    EXPECT_EQ(lha->CheckArchive("sub/a.lzh", 1, 16), 0);
    auto call = OnlyCall("UnlhaCheckArchive");
    EXPECT_EQ(call.text("archive"), "sub/a.lzh");
    // 1 + 16 = 17, sent as a single mode.
    EXPECT_EQ(call.number("mode"), 17);
}

TEST_F(LhaBackendTest, ProbeChecksEveryHeaderThenOpensAndAlwaysCloses) {
    struct Case {
        const char* what;
        const char* script;
        bool answer;
        bool opened;
    };
    // A row scripts one entry and leaves the others at the library's defaults. The second row
    // reaches the open call, so the default check must succeed.
    const Case cases[] = {
        {"check fails", "UnlhaCheckArchive=0", false, false},
        {"open fails", "UnlhaOpenArchive=0", false, true},
        {"archive", "UnlhaOpenArchive=6", true, true},
    };
    const std::string path = platform::ExpandFileName("x.lzh");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must displace the previous row's script: with UnlhaCheckArchive=0 still in force, the
        // second row would never get to opening.
        session.program({c.script});
        session.clearLog();
        EXPECT_EQ(ProbeLhaArchive("x.lzh"), c.answer);
        auto check = OnlyCall("UnlhaCheckArchive");
        EXPECT_EQ(check.text("archive"), path);
        EXPECT_EQ(check.number("mode"), 16);
        if (!c.opened) {
            // After a failed check no handle exists, so neither an open nor a close may be logged.
            EXPECT_TRUE(session.calls("UnlhaOpenArchive").empty());
            EXPECT_TRUE(session.calls("UnlhaCloseArchive").empty());
            continue;
        }
        auto open = OnlyCall("UnlhaOpenArchive");
        EXPECT_EQ(open.number("window"), 0);
        EXPECT_EQ(open.number("mode"), 8388610);
        // Compares with the handle the library itself returned, 0 in the failed-open row and 6 in
        // the last, so a close is required in both.
        EXPECT_EQ(OnlyCall("UnlhaCloseArchive").number("handle"), open.number("result"));
    }
}

TEST_F(LhaBackendTest, AMissingLibraryFailsCreationWithItsMessageAndTheProbeAnswersFalse) {
    // The library has to be let go while lha still exists; otherwise creation could succeed with
    // the copy already loaded.
    lha->FreeDLL();
    lha.reset();
    SearchLibrariesIn(LibrarySet("none"));

    try {
        TArchiver::Create<TLha32>();
        FAIL() << "created without UNLHA32.DLL";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。");
    }
    // A missing library is a plain false for the probe, while direct creation throws.
    EXPECT_FALSE(ProbeLhaArchive("x.lzh"));

    // A failed load is not remembered: the library is found once it is there.
    SearchLibrariesIn(recording::libraryDirectory());
    // Kept in lha so that TearDown frees the library loaded here.
    EXPECT_NO_THROW(lha = TArchiver::Create<TLha32>());
}

TEST_F(LhaBackendTest, AMissingEntryNamesTheModulePathAndTheEntry) {
    lha->FreeDLL();
    SearchLibrariesIn(recording::missingEntryDirectory());
    // Creation succeeds although the library lacks an entry; the lack only shows when FindNext
    // needs it.
    lha = TArchiver::Create<TLha32>();
    MZ_INDIVIDUALINFO info{};
    try {
        lha->FindNext(1, &info);
        FAIL() << "bound an entry the library lacks";
    } catch (const EArchiver& e) {
        // The expected text starts with the full path of the module, which tells a user which copy
        // of the library is incomplete.
        EXPECT_EQ(std::string(e.what()),
                  recording::missingEntryDirectory() + "/libunlha32.so に UnlhaFindNext のエントリが見つかりません。");
    }
}

TEST_F(LhaBackendTest, IsTheRegisteredBackEndForLzh) {
    auto backend = CreateBackend(atLha);
    // The cast gives null for a back-end of another type, so this checks the concrete class behind
    // atLha.
    EXPECT_NE(dynamic_cast<TLha32*>(backend.get()), nullptr);
}

}  // namespace
}  // namespace mizuru::testing
