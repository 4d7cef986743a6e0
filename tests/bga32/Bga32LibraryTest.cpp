// libbga32.so through its C entries, loaded as the component loads it, with command texts
// shaped as the BGA back-end builds them: what the library adds over the engine (the commands
// and their switches, replacing and keeping, the method of an archive, refusals, safety against
// hostile names, damaged archives, progress and cancelling).
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "mizuru/arcapi.h"
#include "support/ArchiverLibraryApi.h"
#include "tests/bga/BgaTestSupport.h"

namespace bgatest {
namespace {

// The library's entries, with the text of the last command's output buffer kept in `output`.
// (MZ_INDIVIDUALINFO is packed: its fields are read by value, never bound to a reference.)
struct BgaLibrary : mizuru::test_support::ArchiverLibraryApi {
    BgaLibrary() : ArchiverLibraryApi("libbga32.so", "Bga") {}
    int32_t run(const std::string &text, MZ_HWND window = 0) {
        const mizuru::test_support::CommandResult result = ArchiverLibraryApi::run(text, window);
        output = result.output;
        return result.code;
    }
    std::string output;
};

// The library, loaded once for every test.
BgaLibrary &library() {
    static BgaLibrary entries;
    return entries;
}

std::string q(const std::string &text) { return "\"" + text + "\""; }

class Bga32Test : public ::testing::Test {
protected:
    BgaLibrary &lib = library();
    ScratchDir dir{"mizuru-bga32"};
    std::string base = dir.path().string() + "/";

    // "LETTER SWITCHES  "archive" "base/" "name"... " as the back-end builds it.
    int32_t run(const std::string &letterAndSwitches, const std::string &archive, const std::string &baseDir,
                const std::vector<std::string> &names = {}) {
        std::string text = letterAndSwitches + "  " + q(archive);
        if (!baseDir.empty()) text += " " + q(baseDir);
        for (const std::string &name : names) text += " " + q(name);
        return lib.run(text + " ");
    }
    std::string out(const std::string &relative) const { return dir / ("out/" + relative); }
};

std::vector<std::string> methodsOf(const std::string &archive) {
    ArchiveReader reader(archive);
    std::vector<std::string> methods;
    for (const Member &m : reader.members()) methods.push_back(m.methodText());
    return methods;
}

// Packing and adding: a file replaces the member of its name in place, the other members stay
// byte for byte, new files come last; extraction gives every file back.
TEST_F(Bga32Test, PackingReplacesInPlaceKeepsTheOthersAndExtractsThemBack) {
    const Bytes text = textLike(200'000, 1), binary = randomBytes(50'000, 2);
    writeFile(dir / "a.txt", bytesOf("first version"));
    writeFile(dir / "b.bin", binary);
    writeFile(dir / "sub/日本語.txt", text);
    const std::string archive = dir / "t.gza";
    ASSERT_EQ(run("a -n -j", archive, base, {"a.txt", "b.bin"}), 0) << lib.output;
    const Bytes before = readFile(archive);
    const ArchiveReader old(archive);

    writeFile(dir / "a.txt", text);
    ASSERT_EQ(run("a -n -j", archive, base, {"a.txt", "sub/日本語.txt"}), 0) << lib.output;
    EXPECT_NE(lib.output.find("replaced a.txt"), std::string::npos) << lib.output;
    EXPECT_NE(lib.output.find("added sub/日本語.txt"), std::string::npos) << lib.output;

    const auto records = lib.list(archive);
    ASSERT_EQ(lib.names(archive), (std::vector<std::string>{"a.txt", "b.bin", "sub/日本語.txt"}));
    EXPECT_EQ(uint32_t{records[0].dwOriginalSize}, text.size());
    EXPECT_LT(uint32_t{records[0].dwCompressedSize}, text.size() / 2);
    EXPECT_STREQ(records[0].szMode, "GZIP");
    EXPECT_NE(uint32_t{records[0].dwCRC}, 0u);
    EXPECT_STREQ(records[1].szMode, "stored");  // random data does not shrink
    EXPECT_EQ(uint32_t{records[1].uFlag}, 0u);
    EXPECT_NE(uint32_t{records[1].wDate}, 0u);
    EXPECT_EQ(records[1].szAttribute[0], 'a');

    // b.bin's header and data are the very bytes of the first archive.
    const ArchiveReader now(archive);
    const Member &oldB = old.members()[1], &newB = now.members()[1];
    const Bytes after = readFile(archive);
    EXPECT_TRUE(std::equal(before.begin() + oldB.headerOffset, before.begin() + oldB.endOffset(),
                           after.begin() + newB.headerOffset, after.begin() + newB.endOffset()));

    ASSERT_EQ(run("x -n", archive, dir / "out/"), 0) << lib.output;
    EXPECT_EQ(readFile(out("a.txt")), text);
    EXPECT_EQ(readFile(out("b.bin")), binary);
    EXPECT_EQ(readFile(out("sub/日本語.txt")), text);
}

// A .gza holds GZIP members and a .bza BZ2 members; adding to an archive keeps its method.
TEST_F(Bga32Test, TheMethodComesFromTheArchivesMembersElseFromItsName) {
    writeFile(dir / "f.txt", textLike(10'000, 3));
    writeFile(dir / "g.txt", textLike(10'000, 4));
    struct Case {
        const char *archive;
        const char *renamedFrom;  // an archive made under this name first, then renamed
        std::vector<std::string> methods;
    } cases[] = {
        {"n.gza", nullptr, {"GZIP", "GZIP"}}, {"n.bza", nullptr, {"BZ2", "BZ2"}}, {"N.BZA", nullptr, {"BZ2", "BZ2"}},
        {"n.dat", nullptr, {"GZIP", "GZIP"}}, {"r.dat", "r.bza", {"BZ2", "BZ2"}}, {"r.gza", "s.bza", {"BZ2", "BZ2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string archive = dir / c.archive;
        if (c.renamedFrom) {
            ASSERT_EQ(run("a -n -j", dir / c.renamedFrom, base, {"f.txt"}), 0) << lib.output;
            fs::rename(dir / c.renamedFrom, archive);
            ASSERT_EQ(run("a -n -j", archive, base, {"g.txt"}), 0) << lib.output;
        } else {
            ASSERT_EQ(run("a -n -j", archive, base, {"f.txt", "g.txt"}), 0) << lib.output;
        }
        EXPECT_EQ(methodsOf(archive), c.methods);
    }
}

// -lN, -r, -a, -i and response files when packing.
TEST_F(Bga32Test, PackingSwitches) {
    const Bytes text = textLike(30'000, 5);
    writeFile(dir / "in/top.txt", text);
    writeFile(dir / "in/.hidden", bytesOf("dot"));
    writeFile(dir / "in/deep/er/low.txt", text);
    writeFile(dir / "list", bytesOf("\"top.txt\"\r\n\"deep/er/low.txt\"\r\n"));
    const std::string in = dir / "in/";
    struct Case {
        const char *switches;
        std::vector<std::string> names;
        std::vector<std::string> members;
    } cases[] = {
        {"a -n -j", {"*"}, {"top.txt"}},
        {"a -a -n -j", {"*"}, {".hidden", "top.txt"}},
        {"a -n -r -j", {"*.txt"}, {"deep/er/low.txt", "top.txt"}},
        {"a -n -r -j", {"deep"}, {"deep/er/low.txt"}},
        {"a -n -i -j", {"@" + (dir / "list")}, {"deep/er/low.txt", "top.txt"}},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        const std::string archive = dir / ("s" + std::to_string(i++) + ".gza");
        ASSERT_EQ(run(c.switches, archive, in, c.names), 0) << lib.output;
        EXPECT_EQ(lib.names(archive), c.members);
    }
    // A directory named without -r names no file.
    EXPECT_EQ(run("a -n -j", dir / "d.gza", in, {"deep"}), MZ_ERROR_NOT_FIND_FILE) << lib.output;
    EXPECT_FALSE(fs::exists(dir / "d.gza"));

    // -l0 stores, -l1 and -l9 compress; the level is checked.
    for (const char *level : {"-l0", "-l1", "-l9"}) {
        const std::string archive = dir / (std::string(level) + ".bza");
        ASSERT_EQ(run(std::string("a -n -j ") + level, archive, in, {"top.txt"}), 0) << lib.output;
        ArchiveReader reader(archive);
        EXPECT_EQ(reader.members().at(0).stored, std::string(level) == "-l0") << level;
        EXPECT_EQ(extractBytes(reader, reader.members()[0]), text);
    }
    EXPECT_EQ(run("a -n -j -l10", dir / "bad.gza", in, {"top.txt"}), MZ_ERROR_COMMAND_NAME);
    EXPECT_NE(lib.output.find("-l10"), std::string::npos) << lib.output;
    EXPECT_FALSE(fs::exists(dir / "bad.gza"));
}

// Extraction keeps an existing file unless -o, drops paths with -j (the first member of a name
// wins), selects members by pattern.
TEST_F(Bga32Test, ExtractionKeepsExistingFilesUnlessOverwriteAndDropsPathsWithJ) {
    writeFile(dir / "in/one/same.txt", bytesOf("one"));
    writeFile(dir / "in/two/same.txt", bytesOf("two"));
    writeFile(dir / "in/memo.txt", bytesOf("archived"));
    const std::string archive = dir / "x.gza";
    ASSERT_EQ(run("a -n -r -j", archive, dir / "in/", {"*"}), 0) << lib.output;

    writeFile(out("memo.txt"), bytesOf("mine"));
    EXPECT_EQ(run("x -n", archive, dir / "out/"), MZ_ERROR_ALREADY_EXIST);
    EXPECT_NE(lib.output.find("memo.txt"), std::string::npos) << lib.output;
    EXPECT_EQ(readFile(out("memo.txt")), bytesOf("mine"));
    EXPECT_EQ(readFile(out("one/same.txt")), bytesOf("one"));  // the others were extracted
    EXPECT_EQ(run("x -o", archive, dir / "out/", {"memo*"}), 0) << lib.output;
    EXPECT_EQ(readFile(out("memo.txt")), bytesOf("archived"));

    fs::remove_all(out(""));
    EXPECT_EQ(run("x -n -j", archive, dir / "out/", {"*same.txt"}), MZ_ERROR_ALREADY_EXIST);
    EXPECT_EQ(readFile(out("same.txt")), bytesOf("one"));
    EXPECT_FALSE(fs::exists(out("one")));
    EXPECT_EQ(run("x -o -j", archive, dir / "out/", {"*same.txt"}), 0) << lib.output;
    EXPECT_EQ(readFile(out("same.txt")), bytesOf("two"));

    EXPECT_EQ(run("x -n", archive, dir / "out/", {"nothing*"}), MZ_WARNING_NOTHING_DONE);
}

TEST_F(Bga32Test, DeletingRemovesTheMatchesAndNothingElse) {
    for (const char *name : {"a.txt", "b.txt", "c.log"}) writeFile(dir / name, textLike(5000, 6));
    const std::string archive = dir / "d.bza";
    ASSERT_EQ(run("a -n -j", archive, base, {"*"}), 0) << lib.output;
    const Bytes before = readFile(archive);

    EXPECT_EQ(run("d -n -j", archive, "", {"*.doc"}), MZ_WARNING_NOTHING_DONE);
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(run("d -n -j", archive, "", {"*.txt"}), 0) << lib.output;
    EXPECT_EQ(lib.names(archive), std::vector<std::string>{"c.log"});
    EXPECT_EQ(run("d -n -j", archive, "", {"c.log"}), 0) << lib.output;

    // With every member gone the archive is an empty file, still an archive by its name.
    EXPECT_EQ(fs::file_size(archive), 0u);
    EXPECT_NE(lib.openArchive(0, archive.c_str(), 0), 0u);
    EXPECT_NE(lib.checkArchive(archive.c_str(), MZ_CHECKARCHIVE_FULLCRC), 0);
    EXPECT_EQ(run("a -n -j", archive, base, {"a.txt"}), 0) << lib.output;
    EXPECT_EQ(methodsOf(archive), std::vector<std::string>{"BZ2"});

    EXPECT_EQ(run("d -n -j", dir / "missing.gza", "", {"a.txt"}), MZ_ERROR_NOT_FIND_ARC_FILE);
    EXPECT_EQ(run("d -n -j", archive, ""), MZ_ERROR_NOT_FILENAME);
}

// What the library refuses, each before it writes anything.
TEST_F(Bga32Test, RefusalsLeaveEveryFileAsItWas) {
    writeFile(dir / "f.txt", bytesOf("file"));
    writeFile(dir / "notes.gza", bytesOf("plain text, not an archive"));
    const std::string damaged = dir / "damaged.gza";
    ASSERT_EQ(run("a -n -j", damaged, base, {"f.txt"}), 0) << lib.output;
    Bytes garbage = readFile(damaged);
    garbage.insert(garbage.end(), 40, 'z');
    writeFile(damaged, garbage);
    struct Case {
        const char *what;
        std::string command;
        int32_t result;
    } cases[] = {
        {"not an archive", "a -n -j  " + q(dir / "notes.gza") + " " + q(base) + " \"f.txt\" ", MZ_ERROR_NOT_ARC_FILE},
        {"bytes after the members", "a -n -j  " + q(damaged) + " " + q(base) + " \"f.txt\" ", MZ_ERROR_EOF},
        {"delete from it", "d -n -j  " + q(damaged) + " \"f.txt\" ", MZ_ERROR_EOF},
        {"a missing file", "a -n -j  " + q(dir / "new.gza") + " " + q(base) + " \"f.txt\" \"gone.txt\" ",
         MZ_ERROR_NOT_EXIST},
        {"unknown switch", "a -q  " + q(dir / "new.gza") + " \"f.txt\" ", MZ_ERROR_COMMAND_NAME},
        {"no command letter", "-n  " + q(dir / "new.gza") + " \"f.txt\" ", MZ_ERROR_COMMAND_NAME},
        {"no archive", "a -n -j ", MZ_ERROR_COMMAND_NAME},
        {"unreadable response file", "a -n  " + q(dir / "new.gza") + " " + q("@" + (dir / "nolist")),
         MZ_ERROR_RESPONSE_READ},
        {"self-extracting program of it", "s -n -j  " + q(damaged) + " " + q(base) + " ", MZ_ERROR_EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lib.run(c.command), c.result) << lib.output;
        EXPECT_FALSE(lib.output.empty());
    }
    EXPECT_EQ(readFile(dir / "notes.gza"), bytesOf("plain text, not an archive"));
    EXPECT_TRUE(readFile(damaged) == garbage);
    EXPECT_FALSE(fs::exists(dir / "new.gza"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
        << "a temporary file was left behind";

    uint32_t written = 7;
    char buffer[16];
    EXPECT_EQ(lib.extractMem(0, ("  " + q(damaged) + " \"f.txt\"").c_str(), buffer, sizeof buffer, nullptr, nullptr,
                             &written),
              MZ_ERROR_NOT_SUPPORT);
    EXPECT_EQ(written, 0u);
}

// s: the console program found on the data search path (a stand-in ELF program on PATH here),
// then the archive, as "<archive name>.EXE" in the directory named; the library reads the archive
// behind it and refuses to rewrite it.
TEST_F(Bga32Test, SelfExtractingProgramsAreMadeAndReadBack) {
    writeFile(dir / "f.txt", bytesOf("some text\n"));
    const std::string archive = dir / "r.gza";
    ASSERT_EQ(run("a -n -j", archive, base, {"f.txt"}), 0) << lib.output;
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "stubs").c_str(), 1);
    EXPECT_EQ(run("s -n", archive, ""), MZ_ERROR_NOT_EXIST);
    EXPECT_NE(lib.output.find("sfx16.dat"), std::string::npos) << lib.output;

    const Bytes stub = readFile("/bin/true");
    writeFile(dir / "stubs/sfx16.dat", stub);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "again");
    EXPECT_EQ(run("s -n", archive, base, {"f.txt"}), MZ_ERROR_COMMAND_NAME) << "names after s";
    ASSERT_EQ(run("s -n", archive, base + "out/"), 0) << lib.output;
    const std::string program = dir / "out/r.EXE";
    Bytes expected = stub;
    const Bytes archiveBytes = readFile(archive);
    expected.insert(expected.end(), archiveBytes.begin(), archiveBytes.end());
    EXPECT_TRUE(readFile(program) == expected);
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

    EXPECT_EQ(lib.names(program), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(run("x -n", program, base + "out/x/"), 0) << lib.output;
    EXPECT_EQ(readFile(out("x/f.txt")), bytesOf("some text\n"));
    EXPECT_EQ(run("a -n -j", program, base, {"f.txt"}), MZ_ERROR_NOT_SUPPORT);
    EXPECT_EQ(run("d -n", program, "", {"f.txt"}), MZ_ERROR_NOT_SUPPORT);
    EXPECT_TRUE(readFile(program) == expected) << "the program was changed";
    // A program made from a program holds one program only.
    ASSERT_EQ(run("s -n", program, base + "again/"), 0) << lib.output;
    EXPECT_TRUE(readFile(dir / "again/r.EXE") == expected);
    ::setenv("PATH", savedPath.c_str(), 1);
}

// The archive is never packed into itself, named or matched by a pattern.
TEST_F(Bga32Test, PackingAnArchiveIntoItselfSkipsIt) {
    writeFile(dir / "f.txt", bytesOf("file"));
    const std::string archive = dir / "self.gza";
    ASSERT_EQ(run("a -n -j", archive, base, {"f.txt"}), 0) << lib.output;
    EXPECT_EQ(run("a -n -j", archive, base, {"*"}), 0) << lib.output;
    EXPECT_EQ(lib.names(archive), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(run("a -n -j", archive, base, {"self.gza"}), MZ_WARNING_NOTHING_DONE);
    EXPECT_NE(lib.output.find("the archive itself"), std::string::npos) << lib.output;
    EXPECT_EQ(lib.names(archive), std::vector<std::string>{"f.txt"});
}

// Linux names are bytes: a name beginning with '-' or '@', Shift_JIS bytes, bytes of no code
// page all come back. The archive's names are decoded together: beside a name that no code page
// reads, the Shift_JIS bytes are kept too (their 0x5C still inside their character); alone they
// read as their text, as every reader reads them. A name that readers would take for a path
// leading outside (a backslash is the format's separator) is refused.
TEST_F(Bga32Test, LinuxNamesComeBackAsTheArchiveReadsThem) {
    const std::string shiftJis = "\x83\x5c.txt", noCodePage = "\xff\xfe.bin";
    for (const std::string &name : {std::string("-d"), std::string("@at"), shiftJis, noCodePage})
        writeFile(dir / ("in/" + name), bytesOf(name));
    const std::string alone = dir / "alone.gza";
    ASSERT_EQ(run("a -n -j", alone, dir / "in/", {shiftJis}), 0) << lib.output;
    EXPECT_EQ(lib.names(alone), std::vector<std::string>{"ソ.txt"});
    const std::string archive = dir / "names.gza";
    ASSERT_EQ(run("a -n -j", archive, dir / "in/", {"-d", "./@at", shiftJis, noCodePage}), 0) << lib.output;
    EXPECT_EQ(lib.names(archive), (std::vector<std::string>{"-d", "@at", shiftJis, noCodePage}));
    EXPECT_EQ(uint32_t{lib.list(archive)[2].uFlag}, static_cast<uint32_t>(MZ_WARNING_NAME_CONVERSION));
    EXPECT_EQ(uint32_t{lib.list(archive)[3].uFlag}, static_cast<uint32_t>(MZ_WARNING_NAME_CONVERSION));

    EXPECT_EQ(run("x -n", archive, dir / "out/"), MZ_WARNING_NAME_CONVERSION) << lib.output;
    EXPECT_EQ(readFile(out("-d")), bytesOf("-d"));
    EXPECT_EQ(readFile(out("@at")), bytesOf("@at"));
    EXPECT_EQ(readFile(out(shiftJis)), bytesOf(shiftJis));
    EXPECT_EQ(readFile(out(noCodePage)), bytesOf(noCodePage));

    // Adding the Shift_JIS file again replaces its member: both have its name.
    ASSERT_EQ(run("a -n -j", archive, dir / "in/", {shiftJis}), 0) << lib.output;
    EXPECT_EQ(lib.names(archive).size(), 4u);

    writeFile(dir / "in/..\\evil", bytesOf("evil"));
    const Bytes before = readFile(archive);
    EXPECT_EQ(run("a -a -n -j", archive, dir / "in/", {"..\\evil"}), MZ_ERROR_NOT_FILENAME) << lib.output;
    EXPECT_TRUE(readFile(archive) == before);
}

// Members whose names lead outside the destination, or hold a NUL byte, are refused one by one;
// the sound ones are extracted (with -j under their last component) and nothing is written
// outside.
TEST_F(Bga32Test, HostileNamesAreRefusedAndNothingLeavesTheDestination) {
    writeFile(dir / "data", bytesOf("payload"));
    const std::string archive = dir / "hostile.gza";
    appendAssembled(archive, "GZIP", 2, 0x20, "raw", "..\\\\..\\\\", "evil.txt", dir / "data");
    appendAssembled(archive, "GZIP", 2, 0x20, "raw", "\\\\tmp\\\\", "mizuru-bga32-absolute.txt", dir / "data");
    appendAssembled(archive, "GZIP", 2, 0x20, "raw", "C:\\\\", "drive.txt", dir / "data");
    appendAssembled(archive, "GZIP", 2, 0x20, "raw", "", "nul\\x00.txt", dir / "data");
    appendAssembled(archive, "GZIP", 2, 0x20, "raw", "ok\\\\", "good.txt", dir / "data");
    fs::create_directories(dir / "deep/er");

    const auto records = lib.list(archive);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_STREQ(records[0].szFileName, "../../evil.txt");
    EXPECT_EQ(uint32_t{records[3].uFlag}, static_cast<uint32_t>(MZ_ERROR_NOT_FILENAME));
    EXPECT_EQ(uint32_t{records[4].uFlag}, 0u);

    EXPECT_EQ(run("x -o", archive, dir / "deep/er/out/"), MZ_ERROR_UNSAFE_PATH) << lib.output;
    EXPECT_EQ(run("x -o -j", archive, dir / "deep/er/out/"), MZ_ERROR_NOT_FILENAME) << lib.output;
    std::set<std::string> written;
    for (const auto &entry : fs::recursive_directory_iterator(dir / "deep"))
        if (!entry.is_directory()) written.insert(entry.path().lexically_relative(dir / "deep").string());
    // A rooted name lands inside, its root removed, as every reader does.
    EXPECT_EQ(written, (std::set<std::string>{"er/out/ok/good.txt", "er/out/good.txt", "er/out/evil.txt",
                                              "er/out/tmp/mizuru-bga32-absolute.txt",
                                              "er/out/mizuru-bga32-absolute.txt", "er/out/drive.txt"}));
    EXPECT_FALSE(fs::exists("/tmp/mizuru-bga32-absolute.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

// A member whose header claims 2 GiB is stopped by the expansion limit before its first byte;
// the member before it is extracted. --no-expansion-limit lifts the limit, and the member then
// fails on its size.
TEST_F(Bga32Test, AMemberClaimingMoreThanTheExpansionLimitIsStoppedFirst) {
    writeFile(dir / "text", textLike(20'000, 4));
    const std::string archive = dir / "claims.gza";
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "first.txt", dir / "text");
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "claims.txt", dir / "text", "ORIGINAL_DELTA=2147463648");
    EXPECT_EQ(run("x -o", archive, out("")), MZ_ERROR_EXPANSION_LIMIT) << lib.output;
    EXPECT_NE(lib.output.find("claims.txt"), std::string::npos) << lib.output;
    EXPECT_TRUE(readFile(out("first.txt")) == readFile(dir / "text"));
    EXPECT_FALSE(fs::exists(out("claims.txt")));
    EXPECT_EQ(run("x -o --no-expansion-limit", archive, out("")), MZ_ERROR_FILE_CRC) << lib.output;
    EXPECT_FALSE(fs::exists(out("claims.txt")));
}

// Damaged archives give error codes; the sound members of a damaged archive still come out.
TEST_F(Bga32Test, DamagedArchivesGiveErrorCodes) {
    writeFile(dir / "a.txt", textLike(100'000, 7));
    writeFile(dir / "b.txt", textLike(100'000, 8));
    const std::string archive = dir / "sound.bza";
    ASSERT_EQ(run("a -n -j", archive, base, {"a.txt", "b.txt"}), 0) << lib.output;
    const Bytes sound = readFile(archive);
    const ArchiveReader reader(archive);
    const Member &first = reader.members()[0];

    Bytes flipped = sound;
    flipped[first.dataOffset + first.compressedSize / 2] ^= 0x55;
    writeFile(dir / "flipped.bza", flipped);
    writeFile(dir / "cut.bza", Bytes(sound.begin(), sound.end() - 1000));
    writeFile(dir / "zeros.bza", Bytes(4096, 0));
    writeFile(dir / "noise.bza", randomBytes(4096, 9));

    const std::string flippedPath = dir / "flipped.bza";
    EXPECT_NE(lib.checkArchive(flippedPath.c_str(), MZ_CHECKARCHIVE_BASIC), 0);
    EXPECT_EQ(lib.checkArchive(flippedPath.c_str(), MZ_CHECKARCHIVE_FULLCRC), 0);
    const int32_t result = run("x -n", flippedPath, dir / "out/");
    EXPECT_TRUE(result == MZ_ERROR_FILE_CRC || result == MZ_ERROR_HUFFMAN_CODE) << result << lib.output;
    EXPECT_FALSE(fs::exists(out("a.txt")));
    EXPECT_EQ(readFile(out("b.txt")), readFile(dir / "b.txt"));

    const std::string cut = dir / "cut.bza";
    EXPECT_NE(lib.checkArchive(cut.c_str(), MZ_CHECKARCHIVE_RAPID), 0);
    EXPECT_EQ(lib.checkArchive(cut.c_str(), MZ_CHECKARCHIVE_BASIC), 0);
    EXPECT_EQ(run("x -o", cut, dir / "out/"), MZ_ERROR_EOF) << lib.output;
    EXPECT_EQ(lib.names(cut), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(uint32_t{lib.list(cut)[1].uFlag}, static_cast<uint32_t>(MZ_ERROR_EOF));

    for (const char *name : {"zeros.bza", "noise.bza"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        EXPECT_EQ(lib.openArchive(0, path.c_str(), MZ_M_PROBE), 0u);
        EXPECT_EQ(lib.checkArchive(path.c_str(), MZ_CHECKARCHIVE_RAPID), 0);
        EXPECT_EQ(run("x -n", path, dir / "out/"), MZ_ERROR_NOT_ARC_FILE) << lib.output;
    }
}

// A broken header in the middle loses its member only: the members behind it are listed and
// extracted, and the listing and the extraction end with the header's error.
TEST_F(Bga32Test, AMemberBehindABrokenHeaderIsListedAndExtracted) {
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) writeFile(dir / name, textLike(20'000, name[0]));
    const std::string archive = dir / "three.gza";
    ASSERT_EQ(run("a -n -j", archive, base, {"a.txt", "b.txt", "c.txt"}), 0) << lib.output;
    Bytes bytes = readFile(archive);
    bytes[ArchiveReader(archive).members()[1].headerOffset] ^= 0x01;  // b.txt's checksum
    const std::string damaged = dir / "damaged.gza";
    writeFile(damaged, bytes);

    static const mizuru::test_support::ArchiverLibraryApi api("libbga32.so", "Bga");
    const auto listing = api.listWithEnd(damaged);
    std::vector<std::string> names;
    for (const auto &record : listing.members) names.push_back(record.szFileName);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(listing.end, MZ_ERROR_HEADER_CRC);

    EXPECT_EQ(run("x -n", damaged, dir / "out/"), MZ_ERROR_HEADER_CRC) << lib.output;
    EXPECT_EQ(readFile(out("a.txt")), readFile(dir / "a.txt"));
    EXPECT_EQ(readFile(out("c.txt")), readFile(dir / "c.txt"));
    EXPECT_FALSE(fs::exists(out("b.txt")));
    EXPECT_EQ(lib.checkArchive(damaged.c_str(), MZ_CHECKARCHIVE_BASIC), 0);
}

// Progress reaches the owner window's callback; a non-zero answer stops the command, the old
// archive stays whole and nothing is left behind.
struct Seen {
    uint32_t state;
    std::string source;
};
std::vector<Seen> seen;
std::function<int32_t(const Seen &)> answer;

int32_t onProgress(MZ_HWND, uint32_t, uint32_t state, MZ_EXTRACTINGINFOEX *info) {
    seen.push_back({state, reinterpret_cast<const char *>(info) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET});
    return answer ? answer(seen.back()) : 0;
}

std::size_t count(uint32_t state) {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.state == state; }));
}

TEST_F(Bga32Test, ProgressReachesTheOwnerAndACancelLosesNothing) {
    constexpr MZ_HWND window = 41;
    seen.clear();
    answer = nullptr;
    ASSERT_NE(lib.setOwnerWindow(window, reinterpret_cast<void *>(&onProgress)), 0);
    writeFile(dir / "a.txt", textLike(3 << 20, 10));
    writeFile(dir / "b.txt", textLike(100'000, 11));
    const std::string archive = dir / "p.gza";
    ASSERT_EQ(run("a -n -i -j", archive, base, {"a.txt"}), 0) << lib.output;
    EXPECT_EQ(count(MZ_ARCEXTRACT_OPEN), 1u);
    EXPECT_EQ(count(MZ_ARCEXTRACT_BEGIN), 1u);
    EXPECT_GE(count(MZ_ARCEXTRACT_INPROCESS), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().state, static_cast<uint32_t>(MZ_ARCEXTRACT_END));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const Seen &s) {
        return s.state == MZ_ARCEXTRACT_BEGIN && s.source == dir / "a.txt";
    }));

    // Adding b.txt copies a.txt (COPY), then stops when b.txt begins.
    const Bytes before = readFile(archive);
    seen.clear();
    answer = [](const Seen &s) { return s.state == MZ_ARCEXTRACT_BEGIN && s.source.ends_with("b.txt") ? 1 : 0; };
    EXPECT_EQ(run("a -n -i -j", archive, base, {"b.txt"}), MZ_ERROR_USER_CANCEL) << lib.output;
    EXPECT_EQ(count(MZ_ARCEXTRACT_COPY), 1u);
    EXPECT_TRUE(readFile(archive) == before);

    // Extraction stopped at its first member leaves no file behind.
    answer = [](const Seen &s) { return s.state == MZ_ARCEXTRACT_BEGIN ? 1 : 0; };
    EXPECT_EQ(run("x -n -i", archive, dir / "out/"), MZ_ERROR_USER_CANCEL) << lib.output;
    EXPECT_TRUE(!fs::exists(out("")) || fs::is_empty(out("")));
    answer = nullptr;
    EXPECT_NE(lib.killOwnerWindow(window), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "a temporary file was left behind";
}

}  // namespace
}  // namespace bgatest
