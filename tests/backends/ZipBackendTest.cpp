// TZip32 over recording UNZIP32.DLL, ZIP32J.DLL and LMZIP32.DLL: which library serves which
// call for each subset of the three, the three command dialects, the name mapping, and the
// self-extracting file it joins itself.
#include <cstdlib>
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/ZIP32.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"

namespace mizuru::testing {
namespace {

// Drives a TZip32 against recording libraries and reads from the session's log which library and
// entry a call reached and what text it sent. SetUp creates the archiver with three libraries
// loaded, and UseOnly swaps them for a smaller set under the same object. The helpers expect
// exactly one logged call, so a test that goes on to a second call has to clear the log in
// between. Error cases compare the whole message and often check that the log stayed empty.
// ZipSfxTest builds on the same fixture, adding an archive and a directory for stubs.
class ZipBackendTest : public BackendTest {
protected:
    void SetUp() override { zip = TArchiver::Create<TZip32>(); }  // all three libraries
    void TearDown() override {
        // The test without libraries drops the archiver itself, so there may be nothing left to
        // unload here.
        if (zip) zip->FreeDLL();
    }

    // Unloads the three libraries and loads again from a directory holding only `set`.
    void UseOnly(const std::string& set) {
        // Unload, redirect the search, load: in this order the load can pick only from the new
        // directory. An exception from LoadDLL leaves this helper and fails the test.
        zip->FreeDLL();
        SearchLibrariesIn(LibrarySet(set));
        zip->LoadDLL();
    }

    // The only call the log holds, checked to come from `library` and `entry`.
    recording::RecordedCall OnlyCallFrom(const std::string& library, const std::string& entry) {
        auto calls = session.calls();
        EXPECT_EQ(calls.size(), 1u);
        // The ASSERT macros need a function returning void, so the empty case throws instead of
        // reading calls[0]. With two or more calls the failure is recorded, but the first is still
        // returned and the caller's checks go on.
        if (calls.empty()) throw std::runtime_error("no call");
        EXPECT_EQ(calls[0].text("library"), library);
        EXPECT_EQ(calls[0].entry(), entry);
        return calls[0];
    }

    // Clears the log first, so it can run many times in one test. The base directory goes in as
    // "/base" and is expected in the command as "/base/".
    std::string PackCommand() {
        session.clearLog();
        zip->Pack(0, "a.zip", options, "/base", {std::string("f")}, false, output);
        return OnlyCallFrom("libzip32j", "Zip").text("command");
    }

    // The false flag keeps the names in the command itself; with true they would go through a
    // response file.
    std::string ExtractCommand() {
        session.clearLog();
        zip->Extract(0, "a.zip", options, "/out", {std::string("f")}, false, output);
        return OnlyCallFrom("libunzip32", "UnZip").text("command");
    }

    std::unique_ptr<TZip32> zip;
};

TEST_F(ZipBackendTest, PacksADroppedFileThroughZip32jWithTheExactCommandText) {
    // a = 1 asks for both switches, -S and -D, while the table below shows a = 2 giving -S alone
    // and a = 0 giving -D alone.
    options.a = 1;
    options.ResFileUsage = {ruOnPack};
    // Makes the recording Zip entry return 9, which Pack must hand back unchanged.
    session.program({"Zip=9"});
    EXPECT_EQ(zip->Pack(0, "/work/memo.zip", options, "/work/", {std::string("memo.txt")}, true, output), 9);
    auto call = OnlyCallFrom("libzip32j", "Zip");
    EXPECT_EQ(call.text("command"), " -S -D  \"/work/memo.zip\" \"/work/\" \"memo.txt\" ");
    EXPECT_EQ(call.number("size"), 8192);
    EXPECT_EQ(zip->LastCommand, call.text("command"));
}

// One row of a switch table: `set` changes freshly reset options, and `command` is the entire text
// expected, so wrong order or spacing fails as surely as a missing switch.
struct SwitchCase {
    const char* what;
    std::function<void(TArchiverOptions&)> set;
    const char* command;
};

// Each switch brings its own leading space; then come a space, the user options and another space.
// With no user options that leaves two spaces, as in " -D  \"a.zip\"", and with "-z" the gap
// closes to " -J -z \"a.zip\"". Packing has no command letter, so the text starts with a space.
TEST_F(ZipBackendTest, PackSwitchesFollowTheZip32jTable) {
    const SwitchCase cases[] = {
        {"reset", [](auto&) {}, " -D  \"a.zip\" \"/base/\" \"f\" "},
        {"a = 2", [](auto& o) { o.a = 2; }, " -S  \"a.zip\" \"/base/\" \"f\" "},
        {"a = 0", [](auto& o) { o.a = 0; }, " -D  \"a.zip\" \"/base/\" \"f\" "},
        {"n = 1 gives -q and -o", [](auto& o) { o.n = 1; }, " -D -q -o  \"a.zip\" \"/base/\" \"f\" "},
        {"c is not read", [](auto& o) { o.c = 1; }, " -D  \"a.zip\" \"/base/\" \"f\" "},
        {"jm = 0", [](auto& o) { o.jm = 0; }, " -D -0  \"a.zip\" \"/base/\" \"f\" "},
        {"all, in order",
         [](auto& o) {
             // Set in another order than the switches expected: jm comes second here, yet its -9
             // stands near the end. The order of the output is thus the dialect's own, with the
             // user options last.
             o.gd = 1;
             o.jm = 9;
             o.ji = 1;
             o.jc = 1;
             o.x = 0;
             o.u = 1;
             o.r = 1;
             o.n = 1;
             o.l = 1;
             o.a = 1;
             o.UserOptions = "-z";
         },
         " -S -D -v -q -r -o -u -j -FF -k -9 -J -z \"a.zip\" \"/base/\" \"f\" "},
    };
    for (const auto& c : cases) {
        // Without the reset a row would inherit the options of the rows before it.
        options.Reset();
        c.set(options);
        EXPECT_EQ(PackCommand(), c.command) << c.what;
    }
}

TEST_F(ZipBackendTest, ExtractSwitchesFollowTheUnzip32TableAndAnOwnerWindowAddsDoubleDashI) {
    // Of the values tried for c, only 1 gives -o. The text starts with the command -x, with no
    // space before it.
    const SwitchCase cases[] = {
        {"reset", [](auto&) {}, "-x  \"a.zip\" \"/out/\" \"f\" "},
        {"c = 1", [](auto& o) { o.c = 1; }, "-x -o  \"a.zip\" \"/out/\" \"f\" "},
        {"c = 2", [](auto& o) { o.c = 2; }, "-x  \"a.zip\" \"/out/\" \"f\" "},
        {"all",
         [](auto& o) {
             o.x = 0;
             o.n = 1;
             o.c = 1;
         },
         "-x -o --i -j  \"a.zip\" \"/out/\" \"f\" "},
    };
    for (const auto& c : cases) {
        options.Reset();
        c.set(options);
        EXPECT_EQ(ExtractCommand(), c.command) << c.what;
    }

    // The --i that n = 1 gave above must now come from the owner window alone, and go again once
    // the window is killed. ExtractCommand clears the log, so setting and killing the window
    // cannot upset its single-call check.
    options.Reset();
    EXPECT_TRUE(zip->SetOwnerWindow(12, nullptr));
    EXPECT_EQ(ExtractCommand(), "-x --i  \"a.zip\" \"/out/\" \"f\" ");
    EXPECT_TRUE(zip->KillOwnerWindow(12));
    EXPECT_EQ(ExtractCommand(), "-x  \"a.zip\" \"/out/\" \"f\" ");
}

TEST_F(ZipBackendTest, ExtractUsesTheCallersResponseFileFlag) {
    options.ResFileName = dir + "/list.txt";
    // The usage set is empty, so only the true passed to Extract can cause the response file. The
    // empty directory adds no argument at all, not even a pair of quotes.
    options.ResFileUsage = {};
    zip->Extract(0, "a.zip", options, "", {std::string("a[1]")}, true, output);
    EXPECT_EQ(OnlyCallFrom("libunzip32", "UnZip").text("command"), "-x  \"a.zip\" \"@" + options.ResFileName + "\" ");
    EXPECT_EQ(ReadFile(options.ResFileName), "\"a[[]1]\"\r\n");  // mapped there too
}

TEST_F(ZipBackendTest, FileNamesAreMappedForZip32jAndUnzip32ButNotTheArchiveOrDirectory) {
    // Only '[' is replaced, by "[[]", the usual pattern for a literal bracket; ']' and the
    // backslash stay. So "a[1]/b.txt" becomes "a[[]1]/b.txt", while "[x].zip" and "/in[1]" keep
    // their brackets as they are.
    const TFileList files{std::string("a[1]/b.txt"), std::string("c\\d[")};
    zip->Pack(0, "[x].zip", options, "/in[1]", files, false, output);
    EXPECT_EQ(OnlyCallFrom("libzip32j", "Zip").text("command"),
              " -D  \"[x].zip\" \"/in[1]/\" \"a[[]1]/b.txt\" \"c\\d[[]\" ");

    session.clearLog();
    zip->Extract(0, "[x].zip", options, "/out[2]", files, false, output);
    EXPECT_EQ(OnlyCallFrom("libunzip32", "UnZip").text("command"),
              "-x  \"[x].zip\" \"/out[2]/\" \"a[[]1]/b.txt\" \"c\\d[[]\" ");
}

TEST_F(ZipBackendTest, MappingWalksByCharactersSoATrailByteIsNeverABracket) {
    // A replacement byte by byte would also expand the 0x5B inside the character and tear it
    // apart. Only the second 0x5B, the real bracket, may grow to "[[]".
    platform::SetCodePageOverride(platform::CodePage::Cp932);
    // 0x81 0x5B is one CP932 character whose second byte has the code of '['.
    EXPECT_EQ(MapZipFileName("\x81\x5B[x]"), "\x81\x5B[[]x]");
    // In UTF-8 the bytes after a lead byte are 0x80 or above, so none can look like '['; the
    // result must be the same kind of mapping.
    platform::SetCodePageOverride(platform::CodePage::Utf8);
    EXPECT_EQ(MapZipFileName("\xE3\x83\xBC[x]"), "\xE3\x83\xBC[[]x]");
    // The override outlives this test's objects, so it is taken back for the tests that follow.
    // The checks above are EXPECTs, which do not return early and so let this line run.
    platform::SetCodePageOverride(std::nullopt);
}

TEST_F(ZipBackendTest, DeleteAndUpdateGoToZip32jAndDeleteHasNoBaseDirectory) {
    // "/base" is passed here as well, but must not show up in the command; Update below keeps it.
    zip->Delete(0, "a.zip", options, "/base", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCallFrom("libzip32j", "Zip").text("command"), "-d -D  \"a.zip\" \"f\" ");
    session.clearLog();
    zip->Update(0, "a.zip", options, "/base", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCallFrom("libzip32j", "Zip").text("command"), "-f -D  \"a.zip\" \"/base/\" \"f\" ");
}

TEST_F(ZipBackendTest, WithAllThreeLoadedEachEntryComesFromTheFirstLibraryOfItsOrder) {
    MZ_INDIVIDUALINFO info{};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* library;
        const char* entry;
    };
    // The entry names differ in case between libraries: LMZIP32.DLL has "Unzip...", UNZIP32.DLL
    // has "UnZip...". Listing prefers the first, while extracting and checking prefer the second,
    // so both the library and the spelling are compared.
    const Case cases[] = {
        {"open", [&] { zip->OpenArchive(0, "a.zip", 0); }, "liblmzip32", "UnzipOpenArchive"},
        {"find first", [&] { zip->FindFirst(1, &info, "*"); }, "liblmzip32", "UnzipFindFirst"},
        {"find next", [&] { zip->FindNext(1, &info); }, "liblmzip32", "UnzipFindNext"},
        {"close", [&] { zip->CloseArchive(1); }, "liblmzip32", "UnzipCloseArchive"},
        {"check", [&] { zip->CheckArchive("a.zip", 1, 16); }, "libunzip32", "UnZipCheckArchive"},
        {"extract to memory",
         [&] {
             char buffer[4];
             uint32_t written;
             zip->ExtractMem(0, "a.zip", options, "m", buffer, sizeof buffer, &written);
         },
         "libunzip32", "UnZipExtractMem"},
        {"extract", [&] { zip->Extract(0, "a.zip", options, "", {}, false, output); }, "libunzip32", "UnZip"},
        {"pack", [&] { zip->Pack(0, "a.zip", options, "", {}, false, output); }, "libzip32j", "Zip"},
    };
    for (const auto& c : cases) {
        // A failure is raised inside OnlyCallFrom, whose line number is the same for all cases;
        // the trace tells which one it was.
        SCOPED_TRACE(c.what);
        session.clearLog();
        c.call();
        OnlyCallFrom(c.library, c.entry);
    }
}

TEST_F(ZipBackendTest, ExtractMemAndCheckArchiveSendWhatUnzip32Expects) {
    char buffer[4];
    uint32_t written = 0;
    // There is neither a command letter nor a switch, so the text opens with two bare spaces. The
    // member name is mapped as it is for Extract, and the size sent is that of the 4-byte buffer.
    zip->ExtractMem(5, "a.zip", options, "a[1].txt", buffer, sizeof buffer, &written);
    auto call = OnlyCallFrom("libunzip32", "UnZipExtractMem");
    EXPECT_EQ(call.text("command"), "  \"a.zip\" \"a[[]1].txt\" ");
    EXPECT_EQ(call.number("window"), 5);
    EXPECT_EQ(call.number("size"), 4);

    session.clearLog();
    zip->CheckArchive("sub/a.zip", 1, 16);  // the extra mode is not passed on
    auto check = OnlyCallFrom("libunzip32", "UnZipCheckArchive");
    EXPECT_EQ(check.text("archive"), "sub/a.zip");
    EXPECT_EQ(check.number("mode"), 1);
}

TEST_F(ZipBackendTest, AnEmptyOutputBufferIsPassedAsNullToZipAndUnzip) {
    // The log shows a null pointer as the text "null"; for UnZip the size must be 0 along with it.
    output.clear();
    zip->Pack(0, "a.zip", options, "", {}, false, output);
    EXPECT_EQ(OnlyCallFrom("libzip32j", "Zip").text("output"), "null");
    session.clearLog();
    zip->Extract(0, "a.zip", options, "", {}, false, output);
    auto call = OnlyCallFrom("libunzip32", "UnZip");
    EXPECT_EQ(call.text("output"), "null");
    EXPECT_EQ(call.number("size"), 0);
}

TEST_F(ZipBackendTest, WithNoLibraryCreationFailsAndTheProbeAnswersFalse) {
    // Unloaded and destroyed before the search moves, so that the creation below has to look for
    // libraries afresh.
    zip->FreeDLL();
    zip.reset();
    SearchLibrariesIn(LibrarySet("none"));
    ExpectMessage([] { TArchiver::Create<TZip32>(); },
                  "ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。");
    const std::string archive = dir + "/a.zip";
    // The file exists, so the false below comes from the missing libraries and not from a missing
    // file. The probe must answer without letting an exception out.
    WriteFile(archive, "PK");
    EXPECT_FALSE(ProbeZipArchive(archive));
}

TEST_F(ZipBackendTest, WithUnzip32AloneExtractingWorksButPackingAndSfxAreRefused) {
    UseOnly("unzip32");
    const char* packMessage = "ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。";
    ExpectMessage([&] { zip->LoadPackDLL(); }, packMessage);
    ExpectMessage([&] { zip->Pack(0, "a.zip", options, "", {}, false, output); }, packMessage);
    ExpectMessage([&] { zip->MakeSfx(0, "a.zip", options, "", output); },
                  "ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。");
    // The refusals come before any library is called.
    EXPECT_TRUE(session.calls().empty());

    zip->Extract(0, "a.zip", options, "", {}, false, output);
    OnlyCallFrom("libunzip32", "UnZip");
    session.clearLog();
    // With LMZIP32.DLL absent, listing falls back to UNZIP32.DLL and its spelling of the entry.
    zip->OpenArchive(0, "a.zip", 0);
    OnlyCallFrom("libunzip32", "UnZipOpenArchive");
}

TEST_F(ZipBackendTest, WithZip32jAloneEveryExtractingEntryIsMissing) {
    UseOnly("zip32j");
    ExpectMessage([&] { zip->Extract(0, "a.zip", options, "", {}, false, output); },
                  "ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。");
    ExpectMessage([&] { zip->OpenArchive(0, "a.zip", 0); }, "UnZipOpenArchive のエントリが見つかりません。");
    // The owner-window entries are asked of UNZIP32.DLL alone, here not loaded: no path.
    ExpectMessage([&] { zip->SetOwnerWindow(3, nullptr); }, " に UnZipSetOwnerWindowEx のエントリが見つかりません。");
    // The failed attempt must not leave the archiver believing that it has a window.
    EXPECT_FALSE(zip->HasOwnerWindow());
    EXPECT_NO_THROW(zip->LoadPackDLL());
}

TEST_F(ZipBackendTest, WithLmzip32AlonePackingDeletesTheOldArchiveAndSendsUnmappedNames) {
    UseOnly("lmzip32");
    const std::string archive = dir + "/a.zip";
    // The recording library creates no archive, so if this file is gone after Pack, the archiver
    // itself deleted it.
    WriteFile(archive, "old archive");
    // c = 1 gives -o and x = 0 gives -j, here even when packing, where the ZIP32J dialect does not
    // read c. "/base" does not appear in the command.
    options.c = 1;
    options.x = 0;
    options.a = 1;  // not read by this dialect
    EXPECT_NO_THROW(zip->LoadPackDLL());

    zip->Pack(0, archive, options, "/base", {std::string("a[1]")}, false, output);
    EXPECT_EQ(OnlyCallFrom("liblmzip32", "Zip").text("command"), "-ru -o -j  \"" + archive + "\" \"a[1]\" ");
    EXPECT_FALSE(platform::FileExists(archive));

    session.clearLog();
    zip->Extract(0, "a.zip", options, "", {}, false, output);
    OnlyCallFrom("liblmzip32", "Unzip");
    session.clearLog();
    zip->OpenArchive(0, "a.zip", 0);
    OnlyCallFrom("liblmzip32", "UnzipOpenArchive");
}

TEST_F(ZipBackendTest, WithZip32jAndLmzip32PackingGoesToZip32jAndDeletesNothing) {
    UseOnly("zip32j-lmzip32");
    const std::string archive = dir + "/a.zip";
    // Deleting first belongs to packing through LMZIP32.DLL; with ZIP32J.DLL chosen the old
    // content must survive and the name is mapped again.
    WriteFile(archive, "old archive");
    zip->Pack(0, archive, options, "", {std::string("a[1]")}, false, output);
    EXPECT_EQ(OnlyCallFrom("libzip32j", "Zip").text("command"), " -D  \"" + archive + "\" \"a[[]1]\" ");
    EXPECT_EQ(ReadFile(archive), "old archive");
}

// Adds an archive with known content and a directory in which a test places the stubs it needs.
class ZipSfxTest : public ZipBackendTest {
protected:
    void SetUp() override {
        ZipBackendTest::SetUp();
        archive = dir + "/a.zip";
        WriteFile(archive, "PK-archive");
        // A stub beside the test program would be found before the one written by a test and
        // change the joined bytes, so the test is skipped.
        if (!platform::SearchDataFile("sfx16.dat").empty())
            GTEST_SKIP() << "a sfx16.dat beside the test program hides the test stub";
    }

    // Members are initialised in the order declared, so `stubDir` has to stand before `onPath`,
    // which is built from it.
    std::string stubDir = dir + "/stubs", archive;
    StubDirectoryOnPath onPath{stubDir};
};

TEST_F(ZipSfxTest, JoinsTheStubAndTheArchiveThenLetsZip32jFinishTheExe) {
    // The bar at the end makes the seam visible in the joined file: stub first, then the archive's
    // bytes.
    WriteFile(stubDir + "/sfx16.dat", "MZ-dos-stub|");
    session.program({"Zip=21"});
    EXPECT_EQ(zip->MakeSfx(4, archive, options, "", output), 21);

    EXPECT_EQ(ReadFile(dir + "/a.EXE"), "MZ-dos-stub|PK-archive");
    EXPECT_EQ(ReadFile(archive), "PK-archive");
    auto call = OnlyCallFrom("libzip32j", "Zip");
    // This command does not follow the usual layout: just -A and the path, with no quotes,
    // switches or trailing space.
    EXPECT_EQ(call.text("command"), "-A " + dir + "/a.EXE");
    EXPECT_EQ(call.number("window"), 4);
}

TEST_F(ZipSfxTest, WritesIntoTheGivenDirectoryAndUsesTheWindowedStubForGwAbove0) {
    WriteFile(stubDir + "/sfx32gui.dat", "MZ-gui|");
    // The archive lies in another directory than the output, so the test shows that only its base
    // name is carried over.
    const std::string outDir = dir + "/out";
    std::filesystem::create_directory(outDir);
    const std::string bare = dir + "/bare";  // no extension: ".EXE" is appended
    WriteFile(bare, "PK-bare");
    options.gw = 1;
    zip->MakeSfx(0, bare, options, outDir, output);
    EXPECT_EQ(ReadFile(outDir + "/bare.EXE"), "MZ-gui|PK-bare");
    EXPECT_EQ(OnlyCallFrom("libzip32j", "Zip").text("command"), "-A " + outDir + "/bare.EXE");
}

// No stub is written here, so both kinds are missing; gw decides which file the message names.
TEST_F(ZipSfxTest, AMissingStubIsNamedAndNothingIsWritten) {
    ExpectMessage([&] { zip->MakeSfx(0, archive, options, "", output); },
                  "zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。");
    options.gw = 1;
    ExpectMessage([&] { zip->MakeSfx(0, archive, options, "", output); },
                  "zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。");
    EXPECT_FALSE(platform::FileExists(dir + "/a.EXE"));
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(ZipSfxTest, NeverTruncatesTheArchiveItReads) {
    // The stub is present, so the exception can only concern the output, whose path is that of the
    // archive. Opening it for writing first would have emptied the input.
    WriteFile(stubDir + "/sfx16.dat", "MZ|");
    const std::string exe = dir + "/b.EXE";  // an archive already named like the output
    WriteFile(exe, "PK-archive");
    EXPECT_THROW(zip->MakeSfx(0, exe, options, "", output), platform::EFileStreamError);
    EXPECT_EQ(ReadFile(exe), "PK-archive");
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(ZipBackendTest, ProbeOffersOnlyExistingFilesAndClosesOnlyRealHandles) {
    EXPECT_FALSE(ProbeZipArchive(dir + "/missing.zip"));
    EXPECT_TRUE(session.calls().empty());

    const std::string archive = dir + "/a.zip";
    WriteFile(archive, "PK");
    // A handle of 0 means the open failed. OnlyCallFrom then also proves that no close was sent
    // for it.
    session.program({"UnzipOpenArchive=0"});
    EXPECT_FALSE(ProbeZipArchive(archive));
    auto open = OnlyCallFrom("liblmzip32", "UnzipOpenArchive");
    EXPECT_EQ(open.text("archive"), archive);
    EXPECT_EQ(open.number("window"), 0);
    EXPECT_EQ(open.number("mode"), 8388610);

    session.program({"UnzipOpenArchive=5"});
    session.clearLog();
    EXPECT_TRUE(ProbeZipArchive(archive));
    // at(0) throws if no close was logged, so a leaked handle fails the test too.
    EXPECT_EQ(session.calls("UnzipCloseArchive").at(0).number("handle"), 5);
}

TEST_F(ZipBackendTest, IsTheRegisteredBackEndForZip) {
    auto backend = CreateBackend(atZip);
    EXPECT_NE(dynamic_cast<TZip32*>(backend.get()), nullptr);
}

}  // namespace
}  // namespace mizuru::testing
