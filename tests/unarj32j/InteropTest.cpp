// Archives the `arj` program wrote — every method, directories, a Japanese name, an empty file,
// a file larger than the window, MS-DOS-compatible headers, a volume set, a self-extractor —
// through mizuru-arc, the component and our library: listed with the right names, sizes and
// times, extracted byte-identical with times and modes, checked as `7z t` (or `arj t`) checks
// them, and shown by `cat` and `type`.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "tests/unarj32j/UnarjTestSupport.h"

using namespace unarjtest;

namespace {

std::vector<SourceFile> sourceTree() {
    return {
        {"big.txt", textLike(200000, 1)},  // far beyond the 26,624-byte window
        {"random.bin", randomBytes(5000, 2)},
        {"empty.txt", {}},
        {"run.sh", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, false, 0755},
        {"dir", {}, true},
        {"dir/日本語.txt", textLike(3000, 3)},
        {"dir/empty", {}, true},
    };
}

// Local time as mizuru-arc's listing prints it.
std::string listedTime(time_t when) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
    return text;
}

struct ListedMember {
    uint64_t size = 0;
    std::string time;
};

// mizuru-arc list: the members by name.
std::map<std::string, ListedMember> listed(const std::string &archive) {
    const RunResult r = mizuruArc("list " + quote(archive));
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, ListedMember> members;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string original, compressed, ratio, date, time, mode, attributes, name;
        fields >> original >> compressed >> ratio >> date >> time >> mode >> attributes;
        std::getline(fields >> std::ws, name);
        members[name] = {std::stoull(original), date + " " + time};
    }
    return members;
}

// The tree extracted by mizuru-arc and the one listed are the source tree, with times and,
// from a UNIX host, modes.
void expectSourceTree(const std::string &archive, const std::string &out, bool unixHost) {
    const auto files = sourceTree();
    const RunResult r = mizuruArc("extract -C " + quote(out) + " " + quote(archive));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto members = listed(archive);
    EXPECT_EQ(members.size(), files.size());
    for (const SourceFile &f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = out + "/" + f.name;
        const auto member = members.find(f.directory ? f.name + "/" : f.name);
        ASSERT_NE(member, members.end()) << "not listed";
        EXPECT_EQ(member->second.size, f.bytes.size());
        EXPECT_EQ(member->second.time, listedTime(kMtime));
        EXPECT_EQ(mtimeOf(path), kMtime);
        if (f.directory) {
            EXPECT_TRUE(fs::is_directory(path));
            continue;
        }
        EXPECT_TRUE(readFile(path) == f.bytes) << "differs";
        if (unixHost) {
            EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(f.mode));
        }
    }
}

bool checks(const std::string &archive) {
    const RunResult r = mizuruArc("check --mode 2 " + quote(archive));
    EXPECT_TRUE((r.status == 0 && r.output == "ok\n") || (r.status == 1 && r.output == "bad\n")) << r.output;
    return r.status == 0;
}

// mizuru-arc cat into a file (its standard output alone).
std::vector<uint8_t> catMember(const ScratchDir &dir, const std::string &archive, const std::string &member) {
    const std::string out = dir / "cat.out";
    const RunResult r = mizuruArc("cat " + quote(archive) + " " + quote(member) + " > " + quote(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return readFile(out);
}

std::string typeOf(const std::string &path) { return mizuruArc("type " + quote(path)).output; }

}  // namespace

TEST(UnarjInterop, EveryMethodThroughTheTool) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    materialise(dir / "src", sourceTree());
    for (const std::string method : {"-m0", "-m1", "-m2", "-m3", "-m4"}) {
        SCOPED_TRACE(method);
        const std::string archive = dir / ("t" + method + ".arj");
        ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, method + " -a1 -r", "'*'"));
        expectSourceTree(archive, dir / ("out" + method), true);
        EXPECT_TRUE(checks(archive));
        EXPECT_TRUE(sevenZipPasses(archive));
        EXPECT_TRUE(catMember(dir, archive, "dir/日本語.txt") == textLike(3000, 3));
        EXPECT_TRUE(catMember(dir, archive, "empty.txt").empty());
    }
    // By its contents when the name says nothing.
    fs::copy_file(dir / "t-m1.arj", dir / "noname");
    EXPECT_EQ(typeOf(dir / "noname"), "atArj\n");
}

TEST(UnarjInterop, DosCompatibleHeadersKeepTheirLocalTimes) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    materialise(dir / "src", sourceTree());
    const std::string archive = dir / "dos.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-2d -a1 -r", "'*'"));
    ASSERT_EQ(uint32_t{unarj().list(archive).at(0).uOSType}, static_cast<uint32_t>(MZ_OSTYPE_MSDOS));
    expectSourceTree(archive, dir / "out", false);
    EXPECT_TRUE(checks(archive));
    EXPECT_TRUE(sevenZipPasses(archive));
}

TEST(UnarjInterop, AVolumeSetExtractsWholeAndAMissingVolumeIsNamed) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const auto big = randomBytes(150000, 5);  // stored: three 60 KB volumes
    materialise(dir / "src", {{"a-small.txt", textLike(1000, 4)}, {"big.bin", big}});
    const std::string archive = dir / "set.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-v60k", "a-small.txt big.bin"));
    ASSERT_TRUE(fs::exists(dir / "set.a02"));

    auto r = unarj().run("x -+ " + archiveAndDir(archive, dir / "out"));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "out/big.bin") == big);
    const auto members = unarj().list(archive);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(uint32_t{members[1].dwOriginalSize}, big.size());
    EXPECT_TRUE(checks(archive));
    EXPECT_EQ(run("arj t -v -y " + quote(archive)).status, 0);  // 7z reads the first volume only

    fs::remove(dir / "set.a02");
    r = unarj().run("x -+ " + archiveAndDir(archive, dir / "cut"));
    EXPECT_EQ(r.code, MZ_ERROR_NOT_FIND_ARC_FILE);
    EXPECT_NE(r.output.find("set.a02"), std::string::npos) << r.output;
    EXPECT_EQ(namesIn(treeOf(dir / "cut")), std::vector<std::string>{"a-small.txt"});
    EXPECT_FALSE(checks(archive));
    EXPECT_NE(run("arj t -v -y " + quote(archive)).status, 0);
}

TEST(UnarjInterop, ASelfExtractorMadeByArjIsFoundByItsContents) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    materialise(dir / "src", {{"inside.txt", textLike(20000, 6)}});
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", dir / "made.arj", "-je", "inside.txt"));
    fs::rename(dir / "made.arj", dir / "setup.exe");  // arj writes a program under that name
    const std::string sfx = dir / "setup.exe";
    ASSERT_NE(readFile(sfx).at(0), 0x60) << "not a program in front";

    EXPECT_EQ(typeOf(sfx), "atArj\n");
    EXPECT_EQ(listed(sfx).count("inside.txt"), 1u);
    EXPECT_TRUE(catMember(dir, sfx, "inside.txt") == textLike(20000, 6));
    EXPECT_TRUE(checks(sfx));
    EXPECT_TRUE(sevenZipPasses(sfx));
}
