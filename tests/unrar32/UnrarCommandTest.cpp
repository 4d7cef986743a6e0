// libunrar32.so's command texts and guarantees: -x / -e, -u, -y, -s, damaged and foreign input,
// progress and cancel, and the whole road through mizuru-arc.
#include <chrono>
#include <random>

#include "platform/Messages.h"
#include "tests/unrar32/UnrarTestSupport.h"

using namespace rartest;

namespace {

using std::chrono::hours;

// Uses the file clock's own now(), so the result needs no conversion between clocks. A positive
// age lies in the past.
void setAge(const fs::path &path, hours age) { fs::last_write_time(path, fs::file_time_type::clock::now() - age); }

TEST(UnrarCommand, ExtractWithOrWithoutPathsAndStrictOrLenientNames) {
    ScratchDir dir;
    const std::string archive = fixture("rar.rar");
    // -e drops the directory part, so test.txt and testdir/test.txt both map to flat/test.txt and
    // the second has to replace the first.
    auto result = unrar32().run(extractText("-e -y", archive, dir / "flat"));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_TRUE(fs::exists(dir / "flat/test.txt"));
    // testdir/test.txt lands where test.txt was written: with -y the later one wins, and says so.
    EXPECT_NE(result.output.find("replaced: " + (dir / "flat/test.txt") + ", written before from test.txt"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(dir / "flat/testdir"));
    EXPECT_FALSE(fs::exists(dir / "flat/testemptydir"));

    // For each pair of switches and pattern, `top` says whether test.txt must appear and `nested`
    // whether testdir/test.txt must. A false value is checked as strictly as a true one.
    const struct {
        const char *switches;
        const char *pattern;
        bool top, nested;
    } cases[] = {
        {"-x -y", "\"test.txt\"", true, true},      // a bare name matches in any directory
        {"-x -y -s", "\"test.txt\"", true, false},  // -s compares whole paths
        {"-x -y", "\"*.txt\"", true, true},
        {"-x -y -s", "\"*.txt\"", true, false},  // and '*' stays within a component
        {"-x -y -s", "\"testdir/*\"", false, true},
        {"-x -y --no-expansion-limit", "\"test.txt\"", true, true},  // the switch of every extracting library
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.switches) + " " + c.pattern);
        const std::string out = dir / "names";
        // Files left by the previous case would satisfy or break this one, so each starts without
        // a destination.
        fs::remove_all(out);
        result = unrar32().run(extractText(c.switches, archive, out, c.pattern));
        ASSERT_EQ(result.code, 0) << result.output;
        EXPECT_EQ(fs::exists(out + "/test.txt"), c.top);
        EXPECT_EQ(fs::exists(out + "/testdir/test.txt"), c.nested);
    }
    // A pattern that matches no member gives a warning code of its own, neither success nor an
    // error.
    EXPECT_EQ(unrar32().run(extractText("-x -y", archive, dir / "none", "\"absent*\"")).code, MZ_WARNING_NOTHING_DONE);
}

TEST(UnrarCommand, DashUTakesNewerOrMissingFilesAndDashYReplacesWithoutAsking) {
    ScratchDir dir;
    const std::string archive = fixture("rar.rar");  // members from 2011
    const std::string out = dir / "out";
    fs::create_directories(out + "/testdir");
    writeBytes(out + "/test.txt", "newer on disk");
    writeBytes(out + "/testdir/test.txt", "older on disk");
    // 24 * 365 * 20 is 175200 hours, about twenty years, which puts this file before the 2011
    // members. The test.txt written above keeps its present time and so counts as newer.
    setAge(out + "/testdir/test.txt", hours(24 * 365 * 20));

    // -u: the older file is replaced, the newer one kept, the missing ones made.
    auto result = unrar32().run(extractText("-x -u", archive, out));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(readBytes(out + "/test.txt"), "newer on disk");
    EXPECT_EQ(readBytes(out + "/testdir/test.txt"), "test text document\r\n");
    EXPECT_TRUE(fs::is_symlink(out + "/testlink"));

    // Neither -u nor -y: nothing existing is replaced, and the result says so.
    result = unrar32().run(extractText("-x", archive, out));
    // The -u run above left each member's file in place, so this run meets existing files and has
    // to report them instead of returning 0.
    EXPECT_EQ(result.code, MZ_ERROR_ALREADY_EXIST);
    EXPECT_NE(result.output.find("exists, not replaced: " + out + "/test.txt"), std::string::npos) << result.output;
    EXPECT_EQ(readBytes(out + "/test.txt"), "newer on disk");

    // -y: everything is replaced.
    result = unrar32().run(extractText("-x -y", archive, out));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(readBytes(out + "/test.txt"), "test text document\r\n");
}

TEST(UnrarCommand, CommandTextsTheLibraryDoesNotKnowAreRefused) {
    ScratchDir dir;
    const std::string archive = fixture("rar.rar");
    // In order: an unknown switch, an unknown command, no command at all, and a command without an
    // archive.
    for (const std::string &text :
         {"-x -k \"" + archive + "\"", "-t \"" + archive + "\"", " \"" + archive + "\"", std::string("-x")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(unrar32().run(text).code, MZ_ERROR_COMMAND_NAME);
    }
    // The text for extraction to memory starts without a command, so -x is refused here, while the
    // switch -u in the next call is accepted.
    EXPECT_EQ(unrar32().extractToMemory("-x \"" + archive + "\" \"test.txt\"", 100).code, MZ_ERROR_COMMAND_NAME);
    // The member holds 20 bytes and the buffer 10. The call fails but still hands over the first
    // ten bytes, "test text ".
    const auto memory = unrar32().extractToMemory(" -u \"" + archive + "\" \"testdir/test.txt\"", 10);
    EXPECT_EQ(memory.code, MZ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(memory.data, "test text ");
}

TEST(UnrarCommand, ForeignMissingAndDamagedArchivesGiveErrorCodes) {
    ScratchDir dir;
    writeBytes(dir / "text.rar", "this is no archive at all");
    EXPECT_EQ(unrar32().run(extractText("-x -y", dir / "text.rar", dir / "out")).code, MZ_ERROR_NOT_ARC_FILE);
    EXPECT_EQ(unrar32().run(extractText("-x -y", dir / "absent.rar", dir / "out")).code, MZ_ERROR_NOT_FIND_ARC_FILE);
    // Opening has no result code to return, so a handle of 0 stands for the failure.
    EXPECT_EQ(unrar32().openArchive(0, (dir / "text.rar").c_str(), MZ_M_PROBE), 0u);

    // Cut and flipped copies of archives of each kind: every call answers with a code and
    // nothing lands outside the destination.
    std::mt19937 random(15);
    fs::create_directories(dir / "bad");
    for (const char *name : {"rar_compress_normal.rar", "rar5_solid.rar", "rar5_compressed.rar", "rar.rar"}) {
        const std::string good = readBytes(fixture(name));
        for (int round = 0; round < 40; ++round) {
            std::string bad = good;
            // Rounds 0, 4, 8 up to 36 cut the archive, possibly to nothing; the other 30 change
            // one byte. The XOR value runs from 1 to 255 and is never 0, so the chosen byte really
            // differs.
            if (round % 4 == 0)
                bad.resize(random() % good.size());
            else
                bad[random() % good.size()] ^= static_cast<char>(1 + random() % 255);
            const std::string path = dir / "bad.rar";
            writeBytes(path, bad);
            SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
            const auto result = unrar32().run(extractText("-x -y", path, dir / "bad/in"));
            // Success is allowed because a changed byte need not matter to extraction, and the
            // name warning because the byte may belong to a member's name. Other small codes are
            // not accepted.
            EXPECT_TRUE(result.code == 0 || result.code >= 0x8000 || result.code == MZ_WARNING_NAME_CONVERSION)
                << result.code;
            // The results of these three calls are not compared with anything: on damaged input
            // they only have to come back.
            unrar32().list(path);
            unrar32().checkArchive(path.c_str(), 2);
            unrar32().extractToMemory(" \"" + path + "\" \"*\"", 4096);
            fs::remove_all(dir / "bad/in");
            // The destination was bad/in and has just been removed, so whatever is still in bad
            // was written one level too high. The archive itself lies outside bad and does not
            // disturb this.
            EXPECT_TRUE(fs::is_empty(dir / "bad"));
        }
    }
}

TEST(UnrarCommand, ReportsProgressToTheOwnerWindowAndStopsWhenItSaysSo) {
    ScratchDir dir;
    const uint32_t message = mizuru::platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT);
    std::vector<uintptr_t> states;
    std::vector<std::string> names;
    bool cancel = false;
    // The callback holds references to the locals above, so the window has to be destroyed before
    // this test returns. A nonzero answer to a BEGIN message asks the library to stop.
    const auto window =
        mizuru::platform::CreateHiddenWindow([&](auto, uint32_t id, uintptr_t state, intptr_t info) -> intptr_t {
            if (id != message) return 0;
            states.push_back(state);
            // `info` carries the address of the progress structure. The name is copied into a
            // string, so nothing kept here depends on how long that structure lives.
            names.push_back(reinterpret_cast<const MZ_EXTRACTINGINFOEX *>(info)->exinfo.szSourceFileName);
            return cancel && state == MZ_ARCEXTRACT_BEGIN ? 1 : 0;
        });
    ASSERT_NE(unrar32().setOwnerWindow(window, nullptr), 0);
    auto result = unrar32().run(extractText("-x -y", fixture("rar5_solid.rar"), dir / "out"));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(states.front(), static_cast<uintptr_t>(MZ_ARCEXTRACT_OPEN));
    // One BEGIN for each of the archive's seven members, test.bin and test1.bin to test6.bin.
    EXPECT_EQ(std::count(states.begin(), states.end(), MZ_ARCEXTRACT_BEGIN), 7);
    EXPECT_EQ(states.back(), static_cast<uintptr_t>(MZ_ARCEXTRACT_END));
    EXPECT_NE(std::find(names.begin(), names.end(), "test6.bin"), names.end());

    // The callback reads this flag by reference, so the same window now answers 1 at the first
    // BEGIN, and not even the first member, test.bin, may remain.
    cancel = true;
    result = unrar32().run(extractText("-x -y", fixture("rar5_solid.rar"), dir / "stopped"));
    EXPECT_EQ(result.code, MZ_ERROR_USER_CANCEL);
    EXPECT_FALSE(fs::exists(dir / "stopped/test.bin"));
    // The library lets go of the window first, so that it holds no handle to a destroyed one.
    unrar32().killOwnerWindow(window);
    mizuru::platform::DestroyWindow(window);
}

TEST(UnrarCommand, MizuruArcListsExtractsChecksAndCatsThroughTheComponent) {
    ScratchDir dir;
    auto arc = [](const std::vector<std::string> &arguments) {
        // LD_LIBRARY_PATH is removed so that the staged program has to find its libraries by
        // itself. Quoting each argument keeps the shell from splitting or expanding names.
        std::string command = "env -u LD_LIBRARY_PATH " + ShellQuote(MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc");
        for (const std::string &argument : arguments) command += " " + ShellQuote(argument);
        return RunShell(command);
    };
    // A self-extracting program without a .rar extension: "atRar" below must come from its
    // content. The copy also serves as the file to pack further down.
    fs::copy_file(fixture("rar_sfx.exe"), dir / "setup.exe");
    for (const std::string &archive : {fixture("rar.rar"), dir / "setup.exe"}) {
        SCOPED_TRACE(archive);
        auto result = arc({"list", archive});
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find(" testdir/test.txt\n"), std::string::npos) << result.output;
        result = arc({"extract", "-C", dir / "out", archive, "testdir/test.txt"});
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(fs::exists(dir / "out/testdir/test.txt"));
        EXPECT_EQ(arc({"check", "--mode", "2", archive}).output, "ok\n");
        EXPECT_EQ(arc({"type", archive}).output, "atRar\n");
        // Otherwise the second archive's existence check could pass on the file the first one
        // extracted.
        fs::remove_all(dir / "out");
    }
    EXPECT_EQ(arc({"cat", fixture("rar5_stored.rar"), "helloworld.txt"}).output, "hello libarchive test suite!\n");
    // Making RAR archives is refused once the library is there.
    const auto packed = arc({"pack", "-C", dir.path().string(), dir / "new.rar", "setup.exe"});
    EXPECT_EQ(packed.status, 2);
    EXPECT_NE(packed.output.find("This format does not support making archives."), std::string::npos) << packed.output;
    // Mode 2 verifies the data, which is impossible for encrypted members, so the archive counts
    // as bad.
    EXPECT_EQ(arc({"check", "--mode", "2", fixture("rar4_encrypted.rar")}).output, "bad\n");
}

}  // namespace
