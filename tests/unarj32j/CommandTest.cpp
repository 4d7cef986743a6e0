// The command texts of libunarj32j.so: the switches that choose members and decide about
// existing files, chapters, ExtractMem, and the commands it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/unarj32j/UnarjTestSupport.h"

using namespace unarjtest;

namespace {

constexpr time_t kOld = 1577836800;  // 2020-01-01 00:00:00 UTC
constexpr time_t kNew = 1717200000;  // 2024-06-01 00:00:00 UTC

// old.txt (2020), new.txt (2024), sub/deep.txt and keep.bak (2023), packed by arj with paths.
std::string sampleArchive(const ScratchDir &dir) {
    // The four members differ in length and in the second argument to textLike, so a test can tell
    // from the bytes alone which member it got.
    materialise(dir / "src", {{"old.txt", textLike(100, 1)},
                              {"new.txt", textLike(200, 2)},
                              {"sub/deep.txt", textLike(300, 3)},
                              {"keep.bak", textLike(400, 4)}});
    // The times have to be set before arjAdd runs, because arj stores the ones it finds on disk.
    // The -jo cases and the newer-file test depend on these two values.
    setMtime(dir / "src/old.txt", kOld);
    setMtime(dir / "src/new.txt", kNew);
    const std::string archive = dir / "sample.arj";
    arjAdd(dir / "src", archive, "-r", "'*'");
    return archive;
}

// A chapter archive: a.txt "one" in chapter 1, a.txt "two!" and b.txt in chapter 2.
std::string chapterArchive(const ScratchDir &dir) {
    const std::string archive = dir / "chapters.arj";
    materialise(dir / "ch", {{"a.txt", {'o', 'n', 'e'}}});
    arjAdd(dir / "ch", archive, "-jb -u2", "a.txt");
    // The second a.txt has other text and another length than the first ("two!" against "one"), so
    // the content shows which chapter was read. b.txt first appears here, which makes its absence
    // the mark of chapter 1.
    materialise(dir / "ch", {{"a.txt", {'t', 'w', 'o', '!'}}, {"b.txt", {'b'}}});
    setMtime(dir / "ch/a.txt", kMtime + 2);  // newer, so that arj adds a chapter version
    arjAdd(dir / "ch", archive, "-jb -u2", "a.txt b.txt");
    return archive;
}

// The default of 1000 bytes is more than any member the tests here read (the longest has 300), so
// the size matters just where a test passes a smaller one.
mizuru::test_support::MemoryResult extractMem(const std::string &text, uint32_t size = 1000) {
    return unarj().extractToMemory(text, size);
}

}  // namespace

// Runs a table of commands over one archive. Each case extracts into a directory of its own (out0,
// out1 and so on), so the tree compared is the work of that command alone.
TEST(UnarjCommands, SwitchesAndNamesChooseTheMembers) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = sampleArchive(dir);
    // Mixes the forms a response file may hold: a quoted name ended by CR LF and a bare name ended
    // by LF. Both have to be found by the last case of the table.
    writeFile(dir / "names.txt", std::string("\"old.txt\"\r\nsub/deep.txt\n"));
    struct Case {
        const char *what;
        std::string head;   // letter and switches
        std::string names;  // after the destination
        std::vector<std::string> files;
    };
    // The date cases rest on the members' times. From 2024-01-01 on there is just new.txt
    // (2024-06-01); up to 2020-12-31, given as 201231, just old.txt (2020-01-01); the two members
    // from 2023 fall outside both. The expected names are in sorted order, with directories ending
    // in '/', because the comparison goes position by position.
    const std::vector<Case> cases = {
        {"every member, with paths", "x -+", "", {"keep.bak", "new.txt", "old.txt", "sub/", "sub/deep.txt"}},
        {"names match across '/'", "x -+", "\"*.txt\"", {"new.txt", "old.txt", "sub/", "sub/deep.txt"}},
        {"-x0 drops paths", "x -+ -x0", "\"sub/deep.txt\"", {"deep.txt"}},
        {"e drops paths", "e -+", "", {"deep.txt", "keep.bak", "new.txt", "old.txt"}},
        {"-jx leaves out", "x -+ \"-jx*.bak\" \"-jxsub/*\"", "", {"new.txt", "old.txt"}},
        {"-jo: from that day", "x -+ \"-jo20240101\"", "", {"new.txt"}},
        {"-job: up to that day", "x -+ \"-job201231\"", "", {"old.txt"}},
        {"-jo of another length sets no bound", "x -+ \"-joJO\"", "\"old.txt\"", {"old.txt"}},
        {"response file", "x -+", "\"@" + (dir / "names.txt") + "\"", {"old.txt", "sub/", "sub/deep.txt"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / ("out" + std::to_string(n++));
        const auto r = unarj().run(c.head + " " + archiveAndDir(archive, out) + " " + c.names);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(namesIn(treeOf(out)), c.files);
    }
    // A name that matches nothing ends with a warning code instead of 0, so this command can't be
    // a row of the table.
    const auto none = unarj().run("x -+ " + archiveAndDir(archive, dir / "none") + " \"nothing*\"");
    EXPECT_EQ(none.code, MZ_WARNING_NOTHING_DONE) << none.output;
}

TEST(UnarjCommands, ANewerFileIsKeptUnlessC1) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = sampleArchive(dir);
    const std::string out = dir / "out";
    // One file on disk is made 100 seconds newer than its member and the other 100 seconds older,
    // so that a single run shows both decisions.
    writeFile(out + "/new.txt", std::string("mine, newer"));
    writeFile(out + "/old.txt", std::string("mine, older"));
    setMtime(out + "/new.txt", kNew + 100);
    setMtime(out + "/old.txt", kOld - 100);

    auto r = unarj().run("x -+ " + archiveAndDir(archive, out));
    // The code reports the file that was kept, but it does not mean the run stopped: old.txt is
    // still replaced and sub/deep.txt still extracted.
    EXPECT_EQ(r.code, MZ_ERROR_MORE_FRESH) << r.output;
    EXPECT_NE(r.output.find("new.txt"), std::string::npos) << r.output;
    const std::string mine = "mine, newer";
    EXPECT_TRUE(readFile(out + "/new.txt") == std::vector<uint8_t>(mine.begin(), mine.end()));
    EXPECT_TRUE(readFile(out + "/old.txt") == textLike(100, 1));
    EXPECT_TRUE(readFile(out + "/sub/deep.txt") == textLike(300, 3));

    r = unarj().run("x -+ -c1 " + archiveAndDir(archive, out));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(out + "/new.txt") == textLike(200, 2));
    // The restored time also matters to the next command. With kNew on disk, new.txt is as old as
    // its member and no longer newer, so plain x without -c1 can end with 0.
    EXPECT_EQ(mtimeOf(out + "/new.txt"), kNew);

    // Extracting again over what it wrote replaces the files of the same age.
    EXPECT_EQ(unarj().run("x -+ " + archiveAndDir(archive, out)).code, 0);

    // Puts a directory where a file has to go. -c1 lifts the age check, but it does not let a
    // member replace a directory.
    fs::remove(out + "/keep.bak");
    fs::create_directory(out + "/keep.bak");
    r = unarj().run("x -+ -c1 " + archiveAndDir(archive, out));
    EXPECT_EQ(r.code, MZ_ERROR_ALREADY_EXIST) << r.output;
    EXPECT_TRUE(fs::is_directory(out + "/keep.bak"));
}

// Extracts and reads the same two-chapter archive with no -jb, with the number of an existing
// chapter and with one past the last.
TEST(UnarjCommands, ExtractionTakesTheLastChapterOrTheOneJbNames) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = chapterArchive(dir);

    auto r = unarj().run("x -+ " + archiveAndDir(archive, dir / "last"));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "last/a.txt") == std::vector<uint8_t>({'t', 'w', 'o', '!'}));
    EXPECT_EQ(namesIn(treeOf(dir / "last")), (std::vector<std::string>{"a.txt", "b.txt"}));

    // Chapter 1 is the archive as the first arjAdd left it, so a.txt has its old text and b.txt is
    // absent.
    r = unarj().run("x -+ -jb1 " + archiveAndDir(archive, dir / "first"));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "first/a.txt") == std::vector<uint8_t>({'o', 'n', 'e'}));
    EXPECT_EQ(namesIn(treeOf(dir / "first")), std::vector<std::string>{"a.txt"});

    // The archive has two chapters, so 3 names none; that counts as an error in the command and
    // not as an empty result.
    r = unarj().run("x -+ -jb3 " + archiveAndDir(archive, dir / "none"));
    EXPECT_EQ(r.code, MZ_ERROR_COMMAND_NAME) << r.output;

    // Both versions are listed; no chapter label is.
    std::vector<std::string> listed;
    // Listing does not pick a chapter, so a.txt appears twice. The names are sorted to keep the
    // check free of the order in the archive.
    for (const auto &m : unarj().list(archive)) listed.push_back(m.szFileName);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "a.txt", "b.txt"}));

    // The text starts with a blank so that a switch can be put in front of it: the last line sends
    // " -jb1 -+ ..." without a command letter.
    const std::string q = " -+  \"" + archive + "\" \"a.txt\" ";
    EXPECT_EQ(extractMem(q).data, "two!");
    EXPECT_EQ(extractMem(" -jb1" + q).data, "one");
}

// ExtractMem texts have no command letter and name one member, as a path or a pattern. The test
// goes through a full read, a short buffer and the texts that give an error.
TEST(UnarjCommands, ExtractMemFillsTheBufferOrSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = sampleArchive(dir);
    const std::string q = "\"" + archive + "\"";
    const auto deep = textLike(300, 3);

    auto r = extractMem(" -+  " + q + " \"sub/deep.txt\" ");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data, std::string(deep.begin(), deep.end()));
    r = extractMem(" -+  " + q + " \"*deep*\" ");  // a pattern finds it too
    EXPECT_EQ(r.data, std::string(deep.begin(), deep.end()));

    // The member has 300 bytes and the buffer 10. The call reports the shortage, yet the first 10
    // bytes are delivered, so a caller must look at the code and not just at the data.
    r = extractMem(" -+  " + q + " \"sub/deep.txt\" ", 10);
    EXPECT_EQ(r.code, MZ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.data, std::string(deep.begin(), deep.begin() + 10));

    EXPECT_EQ(extractMem(" -+  " + q + " \"missing.txt\" ").code, MZ_ERROR_NOT_FIND_FILE);
    EXPECT_EQ(extractMem(" -+  " + q + " \"sub\" ").code, MZ_ERROR_NOT_FIND_FILE);  // a directory
    // The same kind of text with a letter in front is refused as a malformed command, although
    // old.txt exists.
    EXPECT_EQ(extractMem("x -+  " + q + " \"old.txt\" ").code, MZ_ERROR_COMMAND_NAME);
    // Both names exist in the archive, so the error comes from there being two of them.
    EXPECT_EQ(extractMem(" -+  " + q + " \"old.txt\" \"new.txt\" ").code, MZ_ERROR_NOT_FILENAME);
}

TEST(UnarjCommands, CommandsThatWriteAndUnknownSwitchesAreRefusedAndTouchNothing) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = sampleArchive(dir);
    const auto before = readFile(archive);
    writeFile(dir / "add.txt", std::string("x"));
    struct Case {
        std::string text;
        int32_t code;
    };
    // The base directory is the one that holds add.txt, so a writing command would find its file
    // there and the refusal can't be put down to a missing one.
    const std::string tail = archiveAndDir(archive, dir.path().string()) + " \"add.txt\"";
    // The codes separate the reasons: a letter for a command that writes, a switch or date that
    // can't be read, an archive that does not exist, and a file that exists but holds just "x".
    const Case cases[] = {
        {"u -+ " + tail, MZ_ERROR_NOT_SUPPORT},
        {"a -+ " + tail, MZ_ERROR_NOT_SUPPORT},
        {"f -+ " + tail, MZ_ERROR_NOT_SUPPORT},
        {"d -+ \"" + archive + "\" \"old.txt\"", MZ_ERROR_NOT_SUPPORT},
        {"s -+ " + archiveAndDir(archive, dir.path().string()), MZ_ERROR_NOT_SUPPORT},
        {"x -+ -q " + tail, MZ_ERROR_COMMAND_NAME},
        {"x -+ \"-jo20241301\" " + tail, MZ_ERROR_COMMAND_NAME},  // no such date
        {"-+ " + tail, MZ_ERROR_COMMAND_NAME},                    // no letter
        {"x -+ \"" + (dir / "absent.arj") + "\"", MZ_ERROR_NOT_FIND_ARC_FILE},
        {"x -+ \"" + (dir / "add.txt") + "\"", MZ_ERROR_NOT_ARC_FILE},
    };
    for (const Case &c : cases) {
        const auto r = unarj().run(c.text);
        EXPECT_EQ(r.code, c.code) << c.text << "\n" << r.output;
        // A refusal has to explain itself in the output as well as by its code.
        EXPECT_FALSE(r.output.empty()) << c.text;
    }
    EXPECT_TRUE(readFile(archive) == before);
    // The source copy of old.txt lies under src, so a file of that name directly in dir could come
    // only from a command that extracted.
    EXPECT_FALSE(fs::exists(dir / "old.txt"));
}
