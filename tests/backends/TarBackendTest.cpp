// TTar32, TTgz32 and TBZ232 over a recording tar32.dll.
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"
#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/TAR32.h"
#include "platform/Messages.h"

namespace mizuru::testing {
namespace {

// Checks the command texts, return codes and refusals of the three tar back-ends, the joining of
// self-extracting files, and how the type probe feeds format detection. PackCommand creates a new
// back-end of the class under test, packs one file with the fixture's options and returns the text
// the library recorded. The back-ends share one loaded library: freeing it through TTar32 also
// makes TBZ232 search for it again. A test that moves the search path must therefore leave
// tar32.dll within reach when it ends, because TearDown creates a TTar32 to free it.
class TarBackendTest : public BackendTest {
protected:
    void TearDown() override { TArchiver::Create<TTar32>()->FreeDLL(); }

    template <class Class>
    std::string PackCommand(const std::string& baseDir = "/base") {
        // Cleared first, so that PackCommand can run several times in one test and OnlyCall sees
        // just the latest pack.
        session.clearLog();
        TArchiver::Create<Class>()->Pack(0, "a.tar", options, baseDir, {std::string("f")}, false, output);
        return OnlyCall("Tar").text("command");
    }
};

TEST_F(TarBackendTest, PacksTheWorkedExampleWithTheExactCommandText) {
    auto tgz = TArchiver::Create<TTgz32>();
    options.a = 1;
    options.jm = 9;
    session.program({"Tar=32800"});
    // The library's code comes back unchanged, and the true for a response file has no effect
    // while ResFileUsage is unset.
    EXPECT_EQ(tgz->Pack(0, "/work/memo.tgz", options, "/work", {std::string("memo.txt")}, true, output), 32800);
    auto call = OnlyCall("Tar");
    // The letter c comes first, then -AH from a = 1 and -z9 from the class and jm = 9. The second
    // blank before -f belongs to the empty user options.
    EXPECT_EQ(call.text("command"), "c -AH -z9  -f \"/work/memo.tgz\" -o \"/work/\" \"memo.txt\" ");
    EXPECT_EQ(call.number("size"), 8192);
    EXPECT_EQ(tgz->LastCommand, call.text("command"));
}

TEST_F(TarBackendTest, WithEveryOptionUnsetOnlyTheArchiveAndTheNamesFollowTheLetter) {
    EXPECT_EQ(PackCommand<TTar32>(""), "c  -f \"a.tar\" \"f\" ");
}

// -o only with a base directory the caller gave: -o names it, so a first name ending in '/'
// cannot be taken for one and needs no "./" before it. The archive goes unchanged, '-' and all.
TEST_F(TarBackendTest, SendsTheBaseDirectoryOnlyWhenOneIsGivenAndTheArchiveUnchanged) {
    auto tar = TArchiver::Create<TTar32>();
    tar->Extract(0, "a.tar", options, "", {std::string("sub/"), std::string("m")}, false, output);
    EXPECT_EQ(OnlyCall("Tar").text("command"), "x  -f \"a.tar\" \"sub/\" \"m\" ");
    session.clearLog();
    tar->Pack(0, "-t.tar", options, "", {std::string("dir/")}, false, output);
    EXPECT_EQ(OnlyCall("Tar").text("command"), "c  -f \"-t.tar\" \"dir/\" ");
}

TEST_F(TarBackendTest, TurnsTheOptionsIntoTheirSwitchesInTheTableOrder) {
    struct Case {
        const char* what;
        std::function<void(TArchiverOptions&)> set;
        const char* switches;
    };
    // Zero does not mean the same for each option: a = 0 has its own switch, n = 0 and o = 0 send
    // nothing, and p and x pass their number on, negative values included. A plain tar ignores jm.
    const Case cases[] = {
        {"a = 1", [](auto& o) { o.a = 1; }, " -AH"},
        {"a = 0", [](auto& o) { o.a = 0; }, " -I"},
        {"n = 1", [](auto& o) { o.n = 1; }, " --display-dialog=0"},
        {"n = 0", [](auto& o) { o.n = 0; }, ""},
        {"o = 1", [](auto& o) { o.o = 1; }, " -g"},
        {"o = 0", [](auto& o) { o.o = 0; }, ""},
        {"p = 0", [](auto& o) { o.p = 0; }, " --check-all-path=0"},
        {"p = -2", [](auto& o) { o.p = -2; }, " --check-all-path=-2"},
        {"x = 0", [](auto& o) { o.x = 0; }, " --use-directory=0"},
        {"x = -2", [](auto& o) { o.x = -2; }, " --use-directory=-2"},
        {"jm = 9 on a plain tar", [](auto& o) { o.jm = 9; }, ""},
        {"all, in order",
         [](auto& o) {
             // Set in the reverse of the order expected in the text, which runs a, n, o, p, x and
             // then the user options.
             o.x = 1;
             o.p = 1;
             o.o = 1;
             o.n = 1;
             o.a = 1;
             o.UserOptions = "--user";
         },
         " -AH --display-dialog=0 -g --check-all-path=1 --use-directory=1 --user"},
    };
    for (const auto& c : cases) {
        options.Reset();
        c.set(options);
        // Empty user options still leave their blank: a = 1 gives "c -AH" and two blanks before
        // -f, while "--user" is followed by one.
        const std::string userBlank = options.UserOptions.empty() ? " " : "";
        EXPECT_EQ(PackCommand<TTar32>(),
                  std::string("c") + c.switches + userBlank + " -f \"a.tar\" -o \"/base/\" \"f\" ")
            << c.what;
    }
}

TEST_F(TarBackendTest, TheClassAloneChoosesTheCompressionSwitch) {
    // Both -1 and 0 give the bare switch, and the levels 1 and 9 are appended to it as a digit.
    const struct {
        int jm;
        const char* gzip;
        const char* bzip2;
    } cases[] = {{-1, "-z", "-B"}, {0, "-z", "-B"}, {1, "-z1", "-B1"}, {9, "-z9", "-B9"}};
    for (const auto& c : cases) {
        // Only jm differs between the rows, so the options need no Reset here.
        options.jm = static_cast<int8_t>(c.jm);
        EXPECT_EQ(PackCommand<TTgz32>(), std::string("c ") + c.gzip + "  -f \"a.tar\" -o \"/base/\" \"f\" ");
        EXPECT_EQ(PackCommand<TBZ232>(), std::string("c ") + c.bzip2 + "  -f \"a.tar\" -o \"/base/\" \"f\" ");
    }
}

TEST_F(TarBackendTest, AnOwnerWindowDropsTheNoDialogSwitchUntilItIsKilled) {
    auto tar = TArchiver::Create<TTar32>();
    options.n = 1;
    // While an owner window is set, --display-dialog=0 is held back although n = 1. The option
    // itself is not altered: after KillOwnerWindow the same options send the switch again.
    tar->SetOwnerWindow(5, nullptr);
    tar->Pack(0, "a.tar", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCall("Tar").text("command"), "c  -f \"a.tar\" \"f\" ");
    tar->KillOwnerWindow(5);
    session.clearLog();
    tar->Pack(0, "a.tar", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCall("Tar").text("command"), "c --display-dialog=0  -f \"a.tar\" \"f\" ");
}

TEST_F(TarBackendTest, ResFileUsageDecidesTheResponseFileWhateverTheCallerSays) {
    auto tar = TArchiver::Create<TTar32>();
    const std::string list = dir + "/list.txt";
    options.ResFileName = list;

    // Packing is not covered by ruOnUnpack, so the name stays inline although the call passes
    // true.
    options.ResFileUsage = {ruOnUnpack};
    tar->Pack(0, "a.tar", options, "", {std::string("f")}, true, output);
    EXPECT_EQ(OnlyCall("Tar").text("command"), "c  -f \"a.tar\" \"f\" ");
    EXPECT_FALSE(platform::FileExists(list));

    session.clearLog();
    // The same setting now applies, and the false passed here does not prevent the list.
    tar->Extract(0, "a.tar", options, "/out", {std::string("m")}, false, output);
    EXPECT_EQ(OnlyCall("Tar").text("command"), "x  -f \"a.tar\" -o \"/out/\" \"@" + list + "\" ");
    // The name is quoted in the list and its line ends with CR LF.
    EXPECT_EQ(ReadFile(list), "\"m\"\r\n");

    options.ResFileUsage = {ruOnPack};
    session.clearLog();
    tar->Extract(0, "a.tar", options, "/out", {std::string("m")}, true, output);
    // Only the command text is checked this time, because the list written by the previous
    // extraction still exists.
    EXPECT_EQ(OnlyCall("Tar").text("command"), "x  -f \"a.tar\" -o \"/out/\" \"m\" ");
}

TEST_F(TarBackendTest, ExtractMemNamesTheMemberInlineWithoutALetterOrDirectory) {
    auto tgz = TArchiver::Create<TTgz32>();
    options.ResFileName = dir + "/list.txt";  // never used for ExtractMem
    session.program({"extract=data", "TarExtractMem=7"});
    char buffer[16] = {};
    uint32_t written = 0;
    // The code 7 is returned as it is, and the buffer and its count are filled all the same.
    EXPECT_EQ(tgz->ExtractMem(6, "a.tgz", options, "m.txt", buffer, sizeof buffer, &written), 7);
    auto call = OnlyCall("TarExtractMem");
    // The text starts with a blank in place of the letter. The class still adds its -z, without a
    // digit as jm is unset, and no -o is sent.
    EXPECT_EQ(call.text("command"), " -z  -f \"a.tgz\" \"m.txt\" ");
    EXPECT_EQ(call.number("window"), 6);
    // The count in written bounds the data, so the comparison does not depend on a closing zero in
    // the buffer.
    EXPECT_EQ(std::string(buffer, written), "data");
    EXPECT_EQ(tgz->LastCommand, call.text("command"));
    EXPECT_FALSE(platform::FileExists(dir + "/list.txt"));
}

TEST_F(TarBackendTest, OnlyTheCommandEntryBringsANonZeroWindowToTheFront) {
    auto tar = TArchiver::Create<TTar32>();
    // Two windows are needed to tell a window brought forward from one that was in front already.
    const platform::HWND first = platform::CreateHiddenWindow({});
    const platform::HWND second = platform::CreateHiddenWindow({});
    platform::SetForegroundWindow(first);

    session.program({"Tar=32785"});  // an error code: the window still comes forward
    EXPECT_EQ(tar->Extract(second, "a.tar", options, "", {}, false, output), 32785);
    EXPECT_EQ(platform::GetForegroundWindow(), second);

    // Put back in front, so that the next two checks can show that a window of 0 and a call to
    // ExtractMem both leave it there.
    platform::SetForegroundWindow(first);
    tar->Pack(0, "a.tar", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(platform::GetForegroundWindow(), first);
    char buffer[4];
    uint32_t written = 0;
    tar->ExtractMem(second, "a.tar", options, "m", buffer, sizeof buffer, &written);
    EXPECT_EQ(platform::GetForegroundWindow(), first);
    platform::DestroyWindow(first);
    platform::DestroyWindow(second);
}

TEST_F(TarBackendTest, AnEmptyOutputGoesAsANullBufferAndCheckArchiveAddsTheModes) {
    output.clear();
    TArchiver::Create<TTar32>()->Pack(0, "a.tar", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCall("Tar").text("output"), "null");
    EXPECT_EQ(OnlyCall("Tar").number("size"), 0);

    TArchiver::Create<TBZ232>()->CheckArchive("a.bz2", 2, 16);
    // The two modes reach the library as one number, 2 + 16 = 18.
    EXPECT_EQ(OnlyCall("TarCheckArchive").number("mode"), 18);
}

TEST_F(TarBackendTest, DeleteAndUpdateAreNotSupported) {
    auto tar = TArchiver::Create<TTgz32>();
    ExpectMessage([&] { tar->Delete(0, "a.tgz", options, "", {std::string("f")}, false, output); },
                  messages::DeleteNotSupported);
    ExpectMessage([&] { tar->Update(0, "a.tgz", options, "", {std::string("f")}, false, output); },
                  messages::UpdateNotSupported);
    // The refusals come from the back-end itself, before a library call is made.
    EXPECT_TRUE(session.calls().empty());
}

// Prepares a small archive and puts a stub directory on the search path. The directory starts
// without a stub, so a test can check the missing-stub message first and write kmtarsef.exe when
// it needs one.
class TarSfxTest : public TarBackendTest {
protected:
    void SetUp() override {
        archive = dir + "/b.tgz";
        WriteFile(archive, "tgz-bytes");
        // The stub directory holds no stub yet, so a hit here is another copy. It would defeat the
        // missing-stub test and put other bytes before the archive, hence the skip.
        if (!platform::SearchDataFile("kmtarsef.exe").empty())
            GTEST_SKIP() << "a kmtarsef.exe beside the test program hides the test stub";
    }

    std::string stubDir = dir + "/stubs", archive;
    // Must stay below stubDir, because members are initialised in the order of their declaration
    // and this one reads that path.
    StubDirectoryOnPath onPath{stubDir};
};

TEST_F(TarSfxTest, RefusesBzip2FirstThenNamesTheMissingStub) {
    auto bz2 = TArchiver::Create<TBZ232>();
    // No stub exists yet, so getting this message and not the one about kmtarsef.exe shows that
    // the format is checked first. The repeat below, with a stub in place, shows that the refusal
    // does not depend on it.
    ExpectMessage([&] { bz2->MakeSfx(0, archive, options, "", output); }, "BZ2 形式書庫は自己解凍形式にできません。");
    auto tgz = TArchiver::Create<TTgz32>();
    ExpectMessage([&] { tgz->MakeSfx(0, archive, options, "", output); },
                  "tar/tgz 書庫からの自己解凍書庫の作成には kmtarsef.exe が必要です。");
    WriteFile(stubDir + "/kmtarsef.exe", "MZ|");
    ExpectMessage([&] { bz2->MakeSfx(0, archive, options, "", output); }, "BZ2 形式書庫は自己解凍形式にできません。");
    EXPECT_FALSE(platform::FileExists(dir + "/b.EXE"));
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(TarSfxTest, JoinsTheStubAndTheArchiveBesideItOrInTheGivenDirectory) {
    WriteFile(stubDir + "/kmtarsef.exe", "MZ-stub|");
    auto tar = TArchiver::Create<TTar32>();
    // A marker: joining files sends no command to the library, so this text must still be there at
    // the end.
    tar->LastCommand = "earlier";
    EXPECT_EQ(tar->MakeSfx(3, archive, options, "", output), 0);
    // The result is the stub's bytes followed directly by the archive's. With no directory given
    // it lands beside the archive, and .tgz is replaced by .EXE.
    EXPECT_EQ(ReadFile(dir + "/b.EXE"), "MZ-stub|tgz-bytes");

    const std::string outDir = dir + "/out";
    std::filesystem::create_directory(outDir);
    const std::string bare = dir + "/bare";  // no extension: ".EXE" is appended
    WriteFile(bare, "tar-bytes");
    tar->MakeSfx(0, bare, options, outDir, output);
    // The directory was given without a closing slash, and the separator is supplied when the path
    // is built.
    EXPECT_EQ(ReadFile(outDir + "/bare.EXE"), "MZ-stub|tar-bytes");
    EXPECT_EQ(tar->LastCommand, "earlier");
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(TarBackendTest, TheProbeMapsTheLibrarysTypeCodesAndPassesTheNameUnchanged) {
    // Several codes share a type: 2, 3 and 5 are gzip, 6 and 7 bzip2. The codes 8, 0 and -1 give
    // atNone. They are kept as text because they are joined into the program line.
    const struct {
        const char* code;
        TArchiverType type;
    } cases[] = {{"1", atTar}, {"2", atTgz},  {"3", atTgz},  {"5", atTgz},  {"6", atBZ2},
                 {"7", atBZ2}, {"8", atNone}, {"0", atNone}, {"-1", atNone}};
    for (const auto& c : cases) {
        session.program({std::string("TarGetArchiveType=") + c.code});
        session.clearLog();
        EXPECT_EQ(ProbeTarArchive("sub/x.dat"), c.type) << c.code;
        EXPECT_EQ(OnlyCall("TarGetArchiveType").text("archive"), "sub/x.dat");
    }
}

TEST_F(TarBackendTest, AMissingLibraryFailsCreationAndTheProbeAnswersNone) {
    // Without this the library already loaded could serve TBZ232, and the empty search path would
    // not be noticed.
    TArchiver::Create<TTar32>()->FreeDLL();
    SearchLibrariesIn(LibrarySet("none"));
    ExpectMessage([] { TArchiver::Create<TBZ232>(); }, "tar/tgz/taz/bz2 形式書庫を扱うには tar32.dll が 必要です。");
    // The probe reports a missing library as atNone, where creating a back-end raises the message.
    EXPECT_EQ(ProbeTarArchive("a.tar"), atNone);
    // Restored for TearDown, whose Create would otherwise raise the same message.
    SearchLibrariesIn(recording::libraryDirectory());
}

TEST_F(TarBackendTest, EachTypeHasItsClassAndTheTarProbeAnswersBeforeTheRarProbe) {
    EXPECT_NE(dynamic_cast<TTar32*>(CreateBackend(atTar).get()), nullptr);
    // A dynamic_cast also succeeds for a derived class, so the check above alone would not rule
    // out a TTgz32.
    EXPECT_EQ(dynamic_cast<TTgz32*>(CreateBackend(atTar).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTgz32*>(CreateBackend(atTgz).get()), nullptr);
    EXPECT_NE(dynamic_cast<TBZ232*>(CreateBackend(atBZ2).get()), nullptr);

    // Only the TAR and RAR libraries can be found, so the other probes refuse.
    TArchiver::Create<TTar32>()->FreeDLL();
    SearchLibrariesIn(LibrarySet("tar32-unrar32"));
    // The tar library reports gzip and the RAR library refuses with handle 0, so the tar answer
    // stands.
    session.program({"TarGetArchiveType=2", "UnrarOpenArchive=0"});
    EXPECT_EQ(DetectArchiverType("x.exe", false), atTgz);
    // Both libraries accept the file now, and detection settles on RAR: the tar answer is not
    // final.
    session.program({"TarGetArchiveType=2", "UnrarOpenArchive=3"});
    EXPECT_EQ(DetectArchiverType("x.exe", false), atRar);
    TArchiver::Create<TTar32>()->FreeDLL();
}

TEST_F(TarBackendTest, TheComponentPacksADroppedFileWithTheListingsPathRule) {
    WriteFile(dir + "/memo.txt", "memo");
    TArchiveFile archive;
    archive.SetFileName(dir + "/memo.tgz");
    archive.SetOutputSize(8192);
    archive.Options().a = 1;
    archive.Options().r = 1;
    // This allows a response file for packing, but no ResFileName is set here, and the name is
    // expected inline.
    archive.Options().ResFileUsage = {ruOnPack};
    EXPECT_EQ(archive.PackFiles(0, nullptr, dir + "/", {std::string("memo.txt")}), 0);
    // The listing leaves p = 1 on its copy, which tar32.dll receives as --check-all-path=1.
    const std::string expected =
        "c -AH --check-all-path=1 -z  -f \"" + dir + "/memo.tgz\" -o \"" + dir + "/\" \"memo.txt\" ";
    EXPECT_EQ(OnlyCall("Tar").text("command"), expected);
    // The component hands out the same text that the library received.
    EXPECT_EQ(archive.LastCommand(), expected);
}

}  // namespace
}  // namespace mizuru::testing
