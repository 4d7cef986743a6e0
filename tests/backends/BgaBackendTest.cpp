// TBGA32 over a recording BGA32.DLL: the command texts it sends, the response-file rules of its
// four commands, its probe and the place of that probe in type detection.
#include <functional>
#include <memory>

#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"
#include "archives/BackendRegistry.h"
#include "backends/BGA32.h"

namespace mizuru::testing {
namespace {

// Every test starts with a TBGA32 that has loaded the recording library, and with all options at
// their reset values.
class BgaBackendTest : public BackendTest {
protected:
    void SetUp() override { bga = TArchiver::Create<TBGA32>(); }
    void TearDown() override {
        // The missing-library test resets the pointer itself, so it can be empty here.
        if (bga) bga->FreeDLL();
    }

    // Packs with fixed arguments, so that what differs between two results comes from the options
    // or the owner window. The log is cleared first because OnlyCall accepts one call, which lets
    // a test use this repeatedly.
    std::string PackCommand() {
        session.clearLog();
        bga->Pack(0, "a.gza", options, "/base", {std::string("f")}, false, output);
        return OnlyCall("Bga").text("command");
    }

    std::unique_ptr<TBGA32> bga;
};

TEST_F(BgaBackendTest, PacksMemoWithTheExactCommandTextAndReturnsTheLibraryResult) {
    options.a = 1;
    options.r = 1;
    session.program({"Bga=32800", "output=stopped"});

    // The flag asks for a response file, but options names none, so memo.txt stays on the command
    // line.
    EXPECT_EQ(bga->Pack(0, "/work/memo.gza", options, "/work", {std::string("memo.txt")}, true, output), 32800);
    auto call = OnlyCall("Bga");
    // After the verb come the switches, a double blank where the empty user options would stand,
    // the archive, the directory with a closing slash, and the names.
    EXPECT_EQ(call.text("command"), "a -a -n -r -j  \"/work/memo.gza\" \"/work/\" \"memo.txt\" ");
    EXPECT_EQ(call.number("window"), 0);
    EXPECT_EQ(call.number("size"), 8192);
    // Eight bytes are compared, the seven of the text and the terminating NUL, which must replace
    // one of the buffer's 'x' characters.
    EXPECT_EQ(output.substr(0, 8), std::string("stopped\0", 8));
    EXPECT_EQ(bga->LastCommand, call.text("command"));

    // Every number option unset, no base directory: -n, -j and the blanks of the empty texts.
    options.Reset();
    // The log still holds the first Pack, and OnlyCall would fail on two.
    session.clearLog();
    bga->Pack(0, "m.gza", options, "", {std::string("m.txt")}, false, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "a -n -j  \"m.gza\" \"m.txt\" ");
}

TEST_F(BgaBackendTest, TurnsTheOptionsIntoItsSwitchesInItsOrder) {
    struct Case {
        const char* what;
        std::function<void(TArchiverOptions&)> set;
        const char* switches;
    };
    // Each case starts from " -n -j". With c = 1, -o takes the place of -n; a positive x drops -j,
    // while zero or a negative x keeps it; a, n and r add a switch at 1 and nothing at 0. jm is
    // different: 0 is a value too and sends -l0, so -l is left out just when jm is unset.
    const Case cases[] = {
        {"a = 0", [](auto& o) { o.a = 0; }, " -n -j"},
        {"c = 1", [](auto& o) { o.c = 1; }, " -o -j"},
        {"c = 0", [](auto& o) { o.c = 0; }, " -n -j"},
        {"n = 1", [](auto& o) { o.n = 1; }, " -n -i -j"},
        {"n = 0", [](auto& o) { o.n = 0; }, " -n -j"},
        {"r = 0", [](auto& o) { o.r = 0; }, " -n -j"},
        {"x = 1", [](auto& o) { o.x = 1; }, " -n"},
        {"x = 2", [](auto& o) { o.x = 2; }, " -n"},
        {"x = 0", [](auto& o) { o.x = 0; }, " -n -j"},
        {"x = -2", [](auto& o) { o.x = -2; }, " -n -j"},
        {"jm = 5", [](auto& o) { o.jm = 5; }, " -n -j -l5"},
        {"jm = 0", [](auto& o) { o.jm = 0; }, " -n -j -l0"},
        {"options of other families send nothing",
         [](auto& o) {
             o.p = 1;
             o.ji = 1;
             o.jo = "20240101";
         },
         " -n -j"},
        {"all, in order",
         [](auto& o) {
             o.jm = 9;
             o.x = 0;
             o.r = 1;
             o.n = 1;
             o.c = 1;
             o.a = 1;
             o.UserOptions = "-u";
         },
         " -a -o -i -r -j -l9 -u"},
    };
    for (const auto& c : cases) {
        // The options object is shared by all rounds, so a value left from the case before would
        // add its switch to this one.
        options.Reset();
        c.set(options);
        // User options are followed by a blank even when they are empty. "-j" is then followed by
        // two blanks, but "-l9 -u" by one, because -u fills the place between them.
        const std::string userBlank = options.UserOptions.empty() ? " " : "";
        EXPECT_EQ(PackCommand(), std::string("a") + c.switches + userBlank + " \"a.gza\" \"/base/\" \"f\" ") << c.what;
    }
}

TEST_F(BgaBackendTest, AnOwnerWindowAddsDashIUntilItIsKilled) {
    EXPECT_TRUE(bga->SetOwnerWindow(8, nullptr));
    EXPECT_EQ(OnlyCall("BgaSetOwnerWindowEx").number("window"), 8);
    // The window adds the same -i that n = 1 does, and at the same place, between -n and -j.
    EXPECT_EQ(PackCommand(), "a -n -i -j  \"a.gza\" \"/base/\" \"f\" ");
    session.clearLog();
    session.program({"BgaKillOwnerWindowEx=0"});
    // The library reports failure and the method passes that on, but the window is forgotten all
    // the same: the next command has no -i.
    EXPECT_FALSE(bga->KillOwnerWindow(8));
    EXPECT_EQ(OnlyCall("BgaKillOwnerWindowEx").number("window"), 8);
    EXPECT_EQ(PackCommand(), "a -n -j  \"a.gza\" \"/base/\" \"f\" ");
}

TEST_F(BgaBackendTest, EachCommandTakesItsResponseFileFlagAndBaseDirectoryFromItsOwnRule) {
    const std::string list = dir + "/list.txt";
    // The blanks around the name belong to the expected text, so it can be put straight after a
    // quoted archive or directory.
    const std::string at = " \"@" + list + "\" ";
    options.ResFileName = list;

    // Extract and Pack follow the caller's flag, whatever ResFileUsage holds.
    options.ResFileUsage = {};
    bga->Extract(0, "a.gza", options, "/out", {std::string("m")}, true, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "x -n -j  \"a.gza\" \"/out/\"" + at);
    EXPECT_EQ(ReadFile(list), "\"m\"\r\n");
    // All four rules are switched on while the flag is false. Pack must still send the name
    // itself, which shows that it does not look at the rules.
    options.ResFileUsage = {ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate};
    session.clearLog();
    bga->Pack(0, "a.gza", options, "/in", {std::string("n")}, false, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "a -n -j  \"a.gza\" \"/in/\" \"n\" ");

    // Delete follows ruOnRemoveItem, whatever the caller says, and never sends a directory.
    session.clearLog();
    // The flag is false, yet the name goes into the response file, because ruOnRemoveItem is still
    // in the set.
    bga->Delete(0, "a.gza", options, "/ignored", {std::string("d")}, false, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "d -n -j  \"a.gza\"" + at);
    // The file held "m" from the Extract above. Finding just "d" shows that it is written anew and
    // not appended to.
    EXPECT_EQ(ReadFile(list), "\"d\"\r\n");
    options.ResFileUsage = {ruOnPack, ruOnUnpack};
    session.clearLog();
    // The opposite pair: the rule is gone and the flag is true, and the name is sent directly.
    bga->Delete(0, "a.gza", options, "/ignored", {std::string("d")}, true, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "d -n -j  \"a.gza\" \"d\" ");
    // Not even "./" before a first name that ends in '/': the library would delete members by it.
    session.clearLog();
    bga->Delete(0, "a.gza", options, "", {std::string("sub/"), std::string("d")}, true, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "d -n -j  \"a.gza\" \"sub/\" \"d\" ");
    // Extract takes a base directory: there "./" keeps "sub/" a name.
    session.clearLog();
    // With no base directory, a first name that ends in '/' would stand where the library expects
    // the directory. Sending "./" fills that place.
    bga->Extract(0, "a.gza", options, "", {std::string("sub/")}, false, output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "x -n -j  \"a.gza\" \"./\" \"sub/\" ");

    // MakeSfx sends no names; with ruOnRemoveItem the response file is still written, empty.
    session.clearLog();
    // The set holds rules for packing and unpacking alone at this point, and neither makes MakeSfx
    // write a response file.
    bga->MakeSfx(0, "a.gza", options, "/dest", output);
    EXPECT_EQ(OnlyCall("Bga").text("command"), "s -n -j  \"a.gza\" \"/dest/\" ");
    options.ResFileUsage = {ruOnRemoveItem};
    session.clearLog();
    bga->MakeSfx(0, "a.gza", options, "/dest", output);
    // MakeSfx shares the rule of Delete and sends the "@" name even though there are no names to
    // list.
    EXPECT_EQ(OnlyCall("Bga").text("command"), "s -n -j  \"a.gza\" \"/dest/\"" + at);
    EXPECT_EQ(ReadFile(list), "");
}

TEST_F(BgaBackendTest, ListingCheckingAndAnEmptyOutputGoStraightToTheLibrary) {
    // One member is scripted, so FindFirst succeeds and the next FindNext answers -1.
    session.program({"BgaOpenArchive=9", "member=a.txt"});
    EXPECT_EQ(bga->OpenArchive(3, "sub/a.gza", 5), 9u);
    auto open = OnlyCall("BgaOpenArchive");
    // Opening expands the relative name to a full path; the check further down sends it
    // unexpanded.
    EXPECT_EQ(open.text("archive"), platform::ExpandFileName("sub/a.gza"));
    EXPECT_EQ(open.number("window"), 3);
    EXPECT_EQ(open.number("mode"), 5);
    char info[MZ_INDIVIDUALINFO_SIZE] = {};
    EXPECT_EQ(bga->FindFirst(9, info, "*.txt"), 0);
    EXPECT_EQ(OnlyCall("BgaFindFirst").text("wildcard"), "*.txt");
    EXPECT_EQ(bga->FindNext(9, info), -1);
    EXPECT_EQ(bga->CloseArchive(9), 0);
    EXPECT_EQ(OnlyCall("BgaCloseArchive").number("handle"), 9);

    bga->CheckArchive("sub/a.gza", 2, 16);
    auto check = OnlyCall("BgaCheckArchive");
    EXPECT_EQ(check.text("archive"), "sub/a.gza");
    // The two numbers of the call, 2 and 16, reach the library as the single mode 18.
    EXPECT_EQ(check.number("mode"), 18);

    // A caller may pass an empty buffer. The library must then get a null pointer with size 0, not
    // the address of an empty string.
    output.clear();
    session.clearLog();
    bga->Extract(0, "a.gza", options, "", {std::string("f")}, false, output);
    EXPECT_EQ(OnlyCall("Bga").text("output"), "null");
    EXPECT_EQ(OnlyCall("Bga").number("size"), 0);
}

TEST_F(BgaBackendTest, UpdateAndExtractMemAreNotSupported) {
    try {
        bga->Update(0, "a.gza", options, "", {std::string("f")}, false, output);
        FAIL();
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "この形式の書庫では書庫の更新をサポートしておりません。");
    }
    char buffer[4];
    uint32_t written = 0;
    EXPECT_THROW(bga->ExtractMem(0, "a.gza", options, "m", buffer, sizeof buffer, &written), EArchiver);
    // Both methods refuse on their own: neither Update nor ExtractMem reached the library.
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(BgaBackendTest, ProbeAsksTheLibraryOnlyAboutAFileThatExistsAndAlwaysCloses) {
    EXPECT_FALSE(ProbeBgaArchive(dir + "/missing.gza"));
    EXPECT_FALSE(ProbeBgaArchive(dir));  // a directory is no file
    EXPECT_TRUE(session.calls().empty());

    const std::string archive = dir + "/a.gza";
    // The probe looks just for a file at the path before it asks; whether this is an archive is
    // decided by the scripted answer.
    WriteFile(archive, "x");
    session.program({"BgaOpenArchive=0"});
    EXPECT_FALSE(ProbeBgaArchive(archive));
    auto open = OnlyCall("BgaOpenArchive");
    EXPECT_EQ(open.text("archive"), archive);
    EXPECT_EQ(open.number("window"), 0);
    EXPECT_EQ(open.number("mode"), 8388610);
    // Open returned 0, the answer for failure, and close is still called with that 0.
    EXPECT_EQ(OnlyCall("BgaCloseArchive").number("handle"), 0);

    session.program({"BgaOpenArchive=4"});
    session.clearLog();
    // Any handle other than 0 counts as yes; here it is 4, and the same number must come back in
    // the close call.
    EXPECT_TRUE(ProbeBgaArchive(archive));
    EXPECT_EQ(OnlyCall("BgaCloseArchive").number("handle"), 4);
}

TEST_F(BgaBackendTest, AMissingLibraryFailsCreationWithItsMessageAndTheProbeAnswersFalse) {
    // The library is let go before the object is destroyed and the search changed, so no copy that
    // is still loaded can answer.
    bga->FreeDLL();
    bga.reset();
    SearchLibrariesIn(LibrarySet("none"));
    const std::string archive = dir + "/a.gza";
    // The file exists, so the probe's answer of false below comes from the missing library and not
    // from a missing file.
    WriteFile(archive, "x");
    try {
        TArchiver::Create<TBGA32>();
        FAIL() << "created without BGA32.DLL";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "Bga 形式書庫を扱うには BGA32.DLL が 必要です。");
    }
    EXPECT_FALSE(ProbeBgaArchive(archive));
}

TEST_F(BgaBackendTest, IsTheBackEndOfAtBgaAndItsProbeComesAfterZipAndBeforeCab) {
    auto backend = CreateBackend(atBga);
    EXPECT_NE(dynamic_cast<TBGA32*>(backend.get()), nullptr);

    // ZIP, BGA and CAB all accept the file; LHA refuses it.
    const std::string file = dir + "/data.bin";
    // The BGA probe does not ask its library about a path without a file, so one has to exist for
    // it to take part.
    WriteFile(file, "x");
    session.program({"UnlhaCheckArchive=0"});
    // The last probe that says yes decides. Refusing one library after another from the end
    // uncovers the order: without LHA the answer is CAB, without CAB it is BGA, and without BGA it
    // is ZIP.
    EXPECT_EQ(DetectArchiverType(file, false), atCab);
    session.program({"UnlhaCheckArchive=0", "libcab32:CabOpenArchive=0"});
    EXPECT_EQ(DetectArchiverType(file, false), atBga);
    session.program({"UnlhaCheckArchive=0", "libcab32:CabOpenArchive=0", "libbga32:BgaOpenArchive=0"});
    EXPECT_EQ(DetectArchiverType(file, false), atZip);
}

}  // namespace
}  // namespace mizuru::testing
