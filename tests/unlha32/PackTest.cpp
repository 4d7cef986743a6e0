// Packing, updating, freshening and deleting through Unlha with the command texts the
// component builds, checked by the peer tools and by the members' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utime.h>

#include "plugins/lzh/Archive.h"
#include "tests/unlha32/UnlhaApi.h"

using namespace lzhtest;
using namespace unlhatest;

namespace {

// Sets access and modification time alike, in whole seconds. Call it after writeFile, never
// before: utime creates no file, and a later write would bring the current time back.
void setMtime(const std::string &path, time_t t) {
    struct utimbuf times {
        t, t
    };
    ::utime(path.c_str(), &times);
}

// The set drops order and duplicates, so comparisons don't depend on how the archive arranges its
// members. A test that must notice a doubled member has to count memberNames() instead.
std::set<std::string> nameSet(const std::string &archive) {
    auto v = memberNames(archive);
    return {v.begin(), v.end()};
}

// Each member's header and data bytes, by name, as they sit in the archive file.
std::map<std::string, std::vector<uint8_t>> rawMembers(const std::string &archive) {
    // The reader supplies only the offsets; the bytes come from a second, plain read of the same
    // file. Each slice runs from headerOffset up to, not including, endOffset(). Were a name to
    // occur twice, the later member would replace the earlier one in the map.
    mizuru::lzh::ArchiveReader reader(archive);
    auto bytes = readFile(archive);
    std::map<std::string, std::vector<uint8_t>> raw;
    for (const auto &m : reader.members())
        raw[m.path] = std::vector<uint8_t>(bytes.begin() + static_cast<long>(m.headerOffset),
                                           bytes.begin() + static_cast<long>(m.endOffset()));
    return raw;
}

// Counts the direct entries, subdirectories included, without going down into them.
std::size_t filesIn(const std::string &dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(UnlhaPack, ComponentCommandTextPacksRelativeNamesThatEveryPeerReads) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"lha", "lhasa", "7z", "bsdtar"}));
    ScratchDir dir;
    const std::string base = dir / "work";
    // Different seeds and lengths give each file its own content, so a mix-up between the two
    // files called memo.txt shows in the byte comparisons.
    const auto memo = textLike(40000, 1), deep = textLike(9000, 2), jp = randomBytes(3000, 3);
    writeFile(base + "/memo.txt", memo);
    writeFile(base + "/sub/memo.txt", deep);
    writeFile(base + "/日本語メモ.txt", jp);
    const std::string archive = base + "/memo.lzh";
    // As the component builds it: doubled blank after -p1 (empty user options), trailing blank.
    auto r =
        unlha("u -+ -a1 -p1  \"" + archive + "\" \"" + base + "/\" \"memo.txt\" \"sub/memo.txt\" \"日本語メモ.txt\" ");
    ASSERT_EQ(r.code, 0) << r.output;
    // The names are relative to the base directory given in the command. The archive itself lies
    // in that directory but isn't among the names asked for.
    EXPECT_EQ(nameSet(archive), (std::set<std::string>{"memo.txt", "sub/memo.txt", "日本語メモ.txt"}));

    for (const std::string check : {"lhasa t ", "7z t ", "bsdtar -tf "}) {
        RunResult peer = run(check + quote(archive));
        EXPECT_EQ(peer.status, 0) << check << peer.output;
    }
    // `lha t` does not check data CRCs (measured): extract with it and compare instead.
    fs::create_directories(dir / "lha");
    // The command names no destination, so the shell changes into the target directory first and
    // the files land there.
    RunResult byLha = run("cd " + quote(dir / "lha") + " && jlha xf " + quote(archive));
    EXPECT_EQ(byLha.status, 0) << byLha.output;
    EXPECT_TRUE(readFile(dir / "lha/memo.txt") == memo);
    EXPECT_TRUE(readFile(dir / "lha/sub/memo.txt") == deep);
    // bsdtar changes into the -C directory and doesn't create it, so it has to exist beforehand.
    fs::create_directories(dir / "out");
    RunResult x = run("bsdtar -xf " + quote(archive) + " -C " + quote(dir / "out"));
    ASSERT_EQ(x.status, 0) << x.output;
    EXPECT_TRUE(readFile(dir / "out/memo.txt") == memo);
    EXPECT_TRUE(readFile(dir / "out/sub/memo.txt") == deep);
    EXPECT_TRUE(readFile(dir / "out/日本語メモ.txt") == jp);

    // And back through the library: the Japanese name survives the round trip.
    r = unlha("x -+ \"" + archive + "\" \"" + (dir / "back") + "/\" ");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "back/日本語メモ.txt") == jp);
    EXPECT_TRUE(readFile(dir / "back/sub/memo.txt") == deep);
}

TEST(UnlhaPack, MethodSwitchesChooseTheMethod) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"7z"}));
    // The empty switch and -o5 expect the same method, which pins -lh5- as the default; -z1 stores
    // the data without compressing it.
    const struct {
        const char *switches;
        const char *method;
    } cases[] = {{"", "-lh5-"}, {"-o5", "-lh5-"}, {"-o6", "-lh6-"}, {"-o7", "-lh7-"}, {"-z1", "-lh0-"}};
    ScratchDir dir;
    // The text has to compress well: data that doesn't shrink is stored, and the member's method
    // would then say nothing about the switch.
    writeFile(dir / "t.txt", textLike(50000, 4));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.switches);
        // Each case gets an archive of its own, such as m-o6.lzh. In a shared one, t.txt would be
        // no newer than its member, so the update would leave the method of the first case in
        // place.
        std::string archive = dir / (std::string("m") + c.switches + ".lzh");
        auto r = unlha(std::string("u -+ ") + c.switches + " \"" + archive + "\" \"" + dir.path().string() +
                       "/\" \"t.txt\"");
        ASSERT_EQ(r.code, 0) << r.output;
        auto members = listArchive(archive);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_STREQ(members[0].szMode, c.method);
        EXPECT_EQ(run("7z t " + quote(archive)).status, 0);
    }
    // A method number outside the accepted ones is refused as a command error, before an archive
    // file appears.
    auto bad = unlha("u -+ -o4 \"" + (dir / "bad.lzh") + "\" \"" + dir.path().string() + "/\" \"t.txt\"");
    EXPECT_EQ(bad.code, MZ_ERROR_COMMAND_NAME);
    EXPECT_FALSE(fs::exists(dir / "bad.lzh"));
}

TEST(UnlhaPack, UpdateReplacesAMemberOnlyWithANewerFileUnlessTimesAreIgnored) {
    ScratchDir dir;
    const std::string base = dir.path().string() + "/", archive = dir / "u.lzh";
    const time_t t0 = 1700000000;
    auto pack = [&](const std::string &switches) {
        return unlha("u -+ " + switches + " \"" + archive + "\" \"" + base + "\" \"a.txt\" ").code;
    };
    // Reads the member back through the memory entry. Its text holds switches, archive and member
    // name but no command letter. The string is built from the written count, so it needs no
    // terminating zero.
    auto memberText = [&]() {
        char buf[64] = {};
        uint32_t written = 0;
        std::string text = " -+ \"" + archive + "\" \"a.txt\"";
        EXPECT_EQ(UnlhaApi::get().extractMem(0, text.c_str(), buf, sizeof buf, nullptr, nullptr, &written), 0);
        return std::string(buf, written);
    };
    writeFile(dir / "a.txt", std::string("first"));
    setMtime(dir / "a.txt", t0);
    ASSERT_EQ(pack(""), 0);

    // "first", "older" and "newer" are all five bytes long, so the size can't give the change
    // away: only the time decides.
    writeFile(dir / "a.txt", std::string("older"));
    setMtime(dir / "a.txt", t0 - 100);
    EXPECT_EQ(pack(""), 0) << "nothing needed to change: a success";
    EXPECT_EQ(memberText(), "first");

    writeFile(dir / "a.txt", std::string("newer"));
    setMtime(dir / "a.txt", t0 + 100);
    EXPECT_EQ(pack(""), 0);
    EXPECT_EQ(memberText(), "newer");

    writeFile(dir / "a.txt", std::string("forced"));
    // The member now carries t0 + 100, so a file at t0 - 500 would be passed over without -c1.
    setMtime(dir / "a.txt", t0 - 500);
    EXPECT_EQ(pack("-c1"), 0);
    EXPECT_EQ(memberText(), "forced");
    // memberNames keeps duplicates, so a count of one proves that the updates replaced the member
    // and did not append another.
    EXPECT_EQ(memberNames(archive).size(), 1u);
}

TEST(UnlhaPack, DeleteAndFreshenKeepTheOtherMembersByteIdentical) {
    ScratchDir dir;
    const std::string base = dir.path().string() + "/", archive = dir / "k.lzh";
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        // The seed is the first letter's code, 97 for a.txt up to 99 for c.txt, which gives each
        // member different data.
        writeFile(dir / name, textLike(20000, static_cast<uint32_t>(name[0])));
        setMtime(dir / name, 1700000000);
    }
    // Packed with -o7, while the later commands carry no method switch. A member that was
    // recompressed on the way, not copied, would get the default method and fail the byte
    // comparison.
    ASSERT_EQ(unlha("u -+ -o7 \"" + archive + "\" \"" + base + "\" a.txt b.txt c.txt").code, 0);
    auto before = rawMembers(archive);

    auto r = unlha("d -+ \"" + archive + "\" \"b.txt\" ");
    ASSERT_EQ(r.code, 0) << r.output;
    auto afterDelete = rawMembers(archive);
    // Check the size before the subscripts below: operator[] on a map adds an empty entry for a
    // missing name. Such an entry would still fail the comparison, but it would change the count.
    EXPECT_EQ(afterDelete.size(), 2u);
    EXPECT_TRUE(afterDelete["a.txt"] == before["a.txt"]);
    EXPECT_TRUE(afterDelete["c.txt"] == before["c.txt"]);

    // Freshen: c.txt is newer on disk and changed; a.txt is not.
    const auto newC = textLike(30000, 99);
    writeFile(dir / "c.txt", newC);
    // 500 seconds past the time that all three files were packed with; a.txt keeps the old time
    // and so stays untouched.
    setMtime(dir / "c.txt", 1700000500);
    // No file names follow the base directory, so the members themselves decide what is looked up
    // on disk.
    r = unlha("f -+ \"" + archive + "\" \"" + base + "\" ");
    ASSERT_EQ(r.code, 0) << r.output;
    auto afterFreshen = rawMembers(archive);
    EXPECT_TRUE(afterFreshen["a.txt"] == before["a.txt"]);
    EXPECT_FALSE(afterFreshen["c.txt"] == before["c.txt"]);
    std::vector<uint8_t> buf(64000);
    uint32_t written = 0;
    std::string text = " -+ \"" + archive + "\" \"c.txt\"";
    ASSERT_EQ(UnlhaApi::get().extractMem(0, text.c_str(), buf.data(), static_cast<uint32_t>(buf.size()), nullptr,
                                         nullptr, &written),
              0);
    // Vectors compare by length too, so the 64000-byte buffer is cut to the bytes written before
    // it is compared.
    buf.resize(written);
    EXPECT_TRUE(buf == newC);

    // Deleting a name that is not there changes nothing.
    auto bytes = readFile(archive);
    EXPECT_EQ(unlha("d -+ \"" + archive + "\" \"zzz.txt\"").code, MZ_WARNING_NOTHING_DONE);
    EXPECT_TRUE(readFile(archive) == bytes);
}

TEST(UnlhaPack, TheLibrarysOwnListingFollowsItsSwitches) {
    ScratchDir dir;
    const std::string base = dir / "tree";
    writeFile(base + "/a.txt", std::string("a"));
    writeFile(base + "/.hidden.txt", std::string("h"));
    writeFile(base + "/x.bak", std::string("x"));
    writeFile(base + "/sub/b.txt", std::string("b"));
    setMtime(base + "/a.txt", 1577836800);      // 2020-01-01
    setMtime(base + "/sub/b.txt", 1717200000);  // 2024-06-01
    // The two dated files lie on either side of the limits: -jo20240101 keeps sub/b.txt of June
    // 2024 and drops a.txt of 2020, while -job20231231 does the reverse. The last case shows the
    // defaults: no descent into sub, and no hidden file.
    const struct {
        const char *switches;
        const char *names;
        std::set<std::string> expected;
    } cases[] = {
        {"-r1", "\"*.txt\"", {"a.txt", "sub/b.txt"}},
        {"-r1 -a1", "\"*.txt\"", {".hidden.txt", "a.txt", "sub/b.txt"}},
        {"-r1 \"-jx*.bak\"", "\"*\"", {"a.txt", "sub/b.txt"}},
        {"-r1", "\"b.txt\"", {"sub/b.txt"}},
        {"-r2", "\"sub\"", {"sub/b.txt"}},
        {"-r1 \"-jo20240101\"", "\"*.txt\"", {"sub/b.txt"}},
        {"-r1 \"-job20231231\"", "\"*.txt\"", {"a.txt"}},
        {"", "\"*\"", {"a.txt", "x.bak"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.switches) + " " + c.names);
        // The numbered archives lie beside the tree, not in it, so "*" can't match them. A new one
        // for each case keeps members of an earlier case out of the name set.
        std::string archive = dir / ("l" + std::to_string(n++) + ".lzh");
        auto r = unlha(std::string("u -+ ") + c.switches + " \"" + archive + "\" \"" + base + "/\" " + c.names);
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(nameSet(archive), c.expected);
    }
    // -p1: a plain name is not looked for below the base directory.
    auto r = unlha("u -+ -r1 -p1 \"" + (dir / "p.lzh") + "\" \"" + base + "/\" \"b.txt\"");
    // The same plain name with -r1 alone found sub/b.txt in the table above, so it is -p1 that
    // turns the search off.
    EXPECT_EQ(r.code, MZ_ERROR_NOT_EXIST) << r.output;
}

TEST(UnlhaPack, TheArchiveIsNeverPackedIntoItself) {
    ScratchDir dir;
    const std::string base = dir.path().string() + "/", archive = dir / "self.lzh";
    writeFile(dir / "a.txt", std::string("a"));
    // With -c1 the second round packs a.txt again whatever its time, so the archive really is
    // rewritten while "*" matches its own name.
    for (int round = 0; round < 2; ++round)  // the second time the archive exists
        ASSERT_EQ(unlha("u -+ -c1 \"" + archive + "\" \"" + base + "\" \"*\"").code, 0);
    EXPECT_EQ(nameSet(archive), (std::set<std::string>{"a.txt"}));
}

TEST(UnlhaPack, BadCommandsFailWithACodeAndAMessageAndLoseNothing) {
    ScratchDir dir;
    const std::string base = dir.path().string() + "/", archive = dir / "keep.lzh";
    writeFile(dir / "a.txt", std::string("a"));
    ASSERT_EQ(unlha("u -+ \"" + archive + "\" \"" + base + "\" a.txt").code, 0);
    writeFile(dir / "plain.lzh", std::string("this is text, not an archive, and must stay so"));
    // Both files are recorded before the first bad command, and each case compares against these
    // same copies, so damage done by one case can't become the reference for the next.
    const auto kept = readFile(archive), plain = readFile(dir / "plain.lzh");
    const std::string q = "\"" + archive + "\" \"" + base + "\" ";
    // The cases cover an unknown switch, a command without an archive, an unknown command letter,
    // a missing input file, a missing response file, a missing work directory, files that aren't
    // archives and an archive that doesn't exist.
    const struct {
        std::string text;
        int32_t code;
    } cases[] = {
        {"u -+ -q1 " + q + "a.txt", MZ_ERROR_COMMAND_NAME},
        {"u -+ ", MZ_ERROR_COMMAND_NAME},
        {"k -+ " + q, MZ_ERROR_COMMAND_NAME},
        {"u -+ " + q + "missing.txt", MZ_ERROR_NOT_EXIST},
        {"u -+ " + q + "@" + (dir / "no-such-list"), MZ_ERROR_RESPONSE_READ},
        {"u -+ \"-w" + (dir / "no-such-dir") + "/\" " + q + "a.txt", MZ_ERROR_TMP_OPEN},
        {"s -+ \"" + (dir / "plain.lzh") + "\" \"" + base + "\" ", MZ_ERROR_NOT_ARC_FILE},
        {"u -+ \"" + (dir / "plain.lzh") + "\" \"" + base + "\" a.txt", MZ_ERROR_NOT_ARC_FILE},
        {"d -+ \"" + (dir / "none.lzh") + "\" a.txt", MZ_ERROR_NOT_FIND_ARC_FILE},
    };
    // Counted once all the setup files exist. Besides leftover temporary files, the comparison
    // catches a none.lzh created by the failing delete.
    const std::size_t entries = filesIn(dir.path().string());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = unlha(c.text);
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.output.empty());
        EXPECT_TRUE(readFile(archive) == kept);
        EXPECT_TRUE(readFile(dir / "plain.lzh") == plain);
        EXPECT_EQ(filesIn(dir.path().string()), entries) << "a temporary file was left behind";
    }
}
