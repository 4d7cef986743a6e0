// libcab32.so through its C entries, with command texts shaped as the CAB back-end builds them
// (doubled blanks, trailing blank, base directory, response files), checked by peer tools.
#include <cstdlib>
#include <cstring>

#include "mizuru/arcapi.h"
#include "platform/Messages.h"
#include "support/ArchiverLibraryApi.h"
#include "tests/cab/CabTestSupport.h"

using cabtest::ScratchDir;

namespace {

// libcab32.so through the tests' library loader. `run` fills the output buffer with 'X' first,
// so that a missing terminator shows; `list` checks that CloseArchive succeeds.
class Cab32 : public mizuru::test_support::ArchiverLibraryApi {
public:
    Cab32() : ArchiverLibraryApi("libcab32.so", "Cab") {}

    // Runs a command text; the output buffer's text lands in `output`.
    int32_t run(const std::string &text, MZ_HWND window = 0) {
        // Replies up to 8191 bytes plus their NUL fit here.
        char buffer[8192];
        std::memset(buffer, 'X', sizeof buffer);
        const int32_t result = command(window, text.c_str(), buffer, sizeof buffer);
        // strnlen stops at the buffer's end even without a NUL. A library that writes nothing thus
        // leaves 8192 'X's in `output`, in which no expected message is found.
        output = std::string(buffer, strnlen(buffer, sizeof buffer));
        return result;
    }

    // Every member's record, through OpenArchive/FindFirst/FindNext/CloseArchive.
    std::vector<MZ_INDIVIDUALINFO> list(const std::string &archive, const char *wildcard = "*") {
        std::vector<MZ_INDIVIDUALINFO> records;
        const MZ_HARC handle = openArchive(0, archive.c_str(), 0);
        // A cabinet that can't be opened gives an empty list, not a test failure of its own, so
        // callers compare the names or the number of records they expect.
        if (!handle) return records;
        MZ_INDIVIDUALINFO info{};
        // The loop ends at the first non-zero result, be it the end of the listing or an error.
        // One `info` is refilled for each member, and push_back keeps a copy of it.
        for (int32_t r = findFirst(handle, wildcard, &info); r == 0; r = findNext(handle, &info))
            records.push_back(info);
        EXPECT_EQ(closeArchive(handle), 0);
        return records;
    }

    // Replaced by each run(). In EXPECT_EQ(lib.run(...), 0) << lib.output the command runs first,
    // so the text shown is the one of that same command.
    std::string output;
};

// Quotes a name for a command text of the library, so that one with blanks stays a single
// argument. It escapes nothing inside; command lines for the shell go through cabtest::quote
// instead.
std::string q(const std::string &text) { return "\"" + text + "\""; }

// Member name -> compression method, sorted by name, so that comparisons do not depend on the
// order in the cabinet. Two members of one name would fall together here, hence the separate check
// of the record count where that matters.
std::map<std::string, std::string> names(const std::vector<MZ_INDIVIDUALINFO> &records) {
    std::map<std::string, std::string> byName;
    for (const auto &record : records) byName[record.szFileName] = record.szMode;
    return byName;
}

// The main road: the drop window packs memo.txt, then memo.doc, into memo.cab; a file in a
// subdirectory is stored with '\'. Every peer reads the result; the listing describes it.
TEST(Cab32Pack, MainRoadCreatesThenAddsAndPeersRead) {
    CABTEST_REQUIRE_TOOL("cabextract");
    CABTEST_REQUIRE_TOOL("7z");
    CABTEST_REQUIRE_TOOL("gcab");
    ScratchDir dir;
    Cab32 lib;
    // Names in the command are relative to this directory, which is passed with its trailing '/':
    // "sub/memo.txt" is read from base + "sub/memo.txt" and stored under the relative name.
    const std::string base = dir.path().string() + "/";
    const std::string text = cabtest::textData(100000, 21);
    cabtest::writeFile(dir.path() / "memo.txt", text);
    cabtest::writeFile(dir.path() / "memo.doc", cabtest::randomData(40000, 22));
    cabtest::writeFile(dir.path() / "sub/memo.txt", "nested");
    cabtest::writeFile(dir.path() / "日本語.txt", "japanese");
    const std::string archive = dir / "memo.cab";

    EXPECT_EQ(lib.run("-a  " + q(archive) + " " + q(base) + " " + q("memo.txt") + " "), 0) << lib.output;
    EXPECT_NE(lib.output.find("memo.txt"), std::string::npos);
    // Only the new files are named, so memo.txt in the listing below shows that adding keeps what
    // the cabinet held. sub/memo.txt shares its last part with memo.txt and must become a member
    // of its own, not replace it.
    EXPECT_EQ(lib.run("-a  " + q(archive) + " " + q(base) + " " + q("memo.doc") + " " + q("sub/memo.txt") + " " +
                      q("日本語.txt") + " "),
              0)
        << lib.output;

    const auto records = lib.list(archive);
    ASSERT_EQ(records.size(), 4u);
    // The listing gives '/' between directories, although the cabinet itself stores '\' (the gcab
    // check below sees the stored form).
    EXPECT_EQ(names(records),
              (std::map<std::string, std::string>{
                  {"memo.doc", "mszip"}, {"memo.txt", "mszip"}, {"sub/memo.txt", "mszip"}, {"日本語.txt", "mszip"}}));
    // The comparison above has already proved that memo.txt is there, so this loop can't pass by
    // finding nothing to check.
    for (const auto &record : records) {
        if (std::string(record.szFileName) != "memo.txt") continue;
        // The braces make a uint32_t copy of the field, so the macro binds its reference to that
        // copy and not to the record; they also refuse to compile if the field were wider than 32
        // bits.
        EXPECT_EQ(uint32_t{record.dwOriginalSize}, text.size());
        EXPECT_GT(uint32_t{record.dwCompressedSize}, 0u);
        EXPECT_LT(uint32_t{record.wRatio}, 500u);
        EXPECT_EQ(record.szAttribute[0], 'a');
        EXPECT_NE(uint32_t{record.wDate}, 0u);
    }
    // The wildcard is matched across directories: memo.txt, sub/memo.txt and 日本語.txt count,
    // memo.doc does not.
    EXPECT_EQ(lib.list(archive, "*.txt").size(), 3u);

    const auto listed = cabtest::run("gcab -t " + cabtest::quote(archive));
    EXPECT_NE(listed.output.find("sub\\memo.txt"), std::string::npos) << listed.output;
    auto peer = cabtest::run("cabextract -q -d " + cabtest::quote(dir / "peer") + " " + cabtest::quote(archive));
    EXPECT_EQ(peer.status, 0) << peer.output;
    // The whole tree is compared, so an extra file fails as much as a missing or altered one. The
    // member stored with '\' has to come out in a real subdirectory.
    EXPECT_EQ(cabtest::readTree(dir.path() / "peer"),
              (std::map<std::string, std::string>{{"memo.doc", cabtest::readFile(dir.path() / "memo.doc")},
                                                  {"memo.txt", text},
                                                  {"sub/memo.txt", "nested"},
                                                  {"日本語.txt", "japanese"}}));
    peer = cabtest::run("7z t " + cabtest::quote(archive));
    EXPECT_EQ(peer.status, 0) << peer.output;
}

// Switches and file lists of the command texts, and the errors of bad ones.
TEST(Cab32Pack, SwitchesResponseFilesAndBadCommands) {
    ScratchDir dir;
    Cab32 lib;
    const std::string base = dir.path().string() + "/";
    cabtest::writeFile(dir.path() / "a b.txt", "with blank");
    cabtest::writeFile(dir.path() / "sub/deep.txt", "deep");
    // One quoted name to a line with CR LF ends: the quotes hold "a b.txt" together, and the CR
    // must not become part of a name.
    cabtest::writeFile(dir.path() / "list.txt", "\"a b.txt\"\r\n\"sub/deep.txt\"\r\n");

    // A response file, stored members (-m0), no paths (-j).
    EXPECT_EQ(lib.run("-a -j -m0 " + q(dir / "r.cab") + " " + q(base) + " " + q("@" + (dir / "list.txt")) + " "), 0)
        << lib.output;
    // -j cuts "sub/deep.txt" down to "deep.txt", and -m0 turns the method from the usual "mszip"
    // into "stored".
    EXPECT_EQ(names(lib.list(dir / "r.cab")),
              (std::map<std::string, std::string>{{"a b.txt", "stored"}, {"deep.txt", "stored"}}));

    // -r with a wildcard reaches subdirectories; without it only the base directory.
    EXPECT_EQ(lib.run("-a -r  " + q(dir / "w.cab") + " " + q(base) + " " + q("*.txt") + " "), 0) << lib.output;
    // Only the nested member is looked for, because "*.txt" also takes in list.txt and "a b.txt"
    // from the base directory.
    EXPECT_EQ(names(lib.list(dir / "w.cab")).count("sub/deep.txt"), 1u);
    EXPECT_EQ(lib.run("-a  " + q(dir / "n.cab") + " " + q(base) + " " + q("*.txt") + " "), 0) << lib.output;
    EXPECT_EQ(names(lib.list(dir / "n.cab")).count("sub/deep.txt"), 0u);

    // A command text, the code it must return and a piece of the message it must leave in the
    // output.
    struct Bad {
        std::string text;
        int32_t code;
        const char *message;
    };
    // In order: an unknown switch, no archive, no command letter, -f on a cabinet that does not
    // exist, a missing file, a missing response file, and a wildcard that matches nothing. The
    // last gives a warning code, while a missing file named in full is an error.
    const std::vector<Bad> cases = {
        {"-a -z " + q(dir / "x.cab") + " " + q(base) + " " + q("a b.txt") + " ", MZ_ERROR_COMMAND_NAME, "-z"},
        {"-a  ", MZ_ERROR_COMMAND_NAME, "archive"},
        {" " + q(dir / "x.cab") + " " + q("a b.txt"), MZ_ERROR_COMMAND_NAME, "command"},
        {"-f  " + q(dir / "none.cab") + " " + q(base) + " ", MZ_ERROR_ARC_FILE_OPEN, "none.cab"},
        {"-a  " + q(dir / "x.cab") + " " + q(base) + " " + q("missing.txt") + " ", MZ_ERROR_NOT_EXIST, "missing.txt"},
        {"-a  " + q(dir / "x.cab") + " " + q(base) + " " + q("@" + (dir / "nolist")) + " ", MZ_ERROR_RESPONSE_READ,
         "nolist"},
        {"-a  " + q(dir / "x.cab") + " " + q(base) + " " + q("*.none") + " ", MZ_WARNING_NOTHING_DONE, "nothing"},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.text);
        EXPECT_EQ(lib.run(bad.text), bad.code);
        EXPECT_NE(lib.output.find(bad.message), std::string::npos) << lib.output;
    }
    // Five of the seven commands name x.cab, and none may leave it behind, not even as an empty
    // cabinet.
    EXPECT_FALSE(cabtest::fs::exists(dir.path() / "x.cab"));
    // A null buffer of size 0 is allowed.
    EXPECT_EQ(
        lib.command(0, ("-a  " + q(dir / "r.cab") + " " + q(base) + " " + q("a b.txt") + " ").c_str(), nullptr, 0), 0);
}

// The second command's "*" matches all.cab, which by then lies in the base directory next to
// x.txt. The cabinet must not take itself in, and the command still succeeds with x.txt as the one
// name listed.
TEST(Cab32Pack, ArchiveNamedAmongItsFilesIsSkipped) {
    ScratchDir dir;
    Cab32 lib;
    cabtest::writeFile(dir.path() / "x.txt", "x");
    const std::string archive = dir / "all.cab";
    ASSERT_EQ(lib.run("-a  " + q(archive) + " " + q(dir.path().string() + "/") + " " + q("x.txt") + " "), 0);
    EXPECT_EQ(lib.run("-a  " + q(archive) + " " + q(dir.path().string() + "/") + " " + q("*") + " "), 0) << lib.output;
    EXPECT_EQ(names(lib.list(archive)), (std::map<std::string, std::string>{{"x.txt", "mszip"}}));
}

// Gives each test a fresh scratch directory with a source tree in src and x.cab packed from it.
// Tests can therefore damage or overwrite files without affecting one another.
class Cab32Extract : public ::testing::Test {
protected:
    void SetUp() override {
        cabtest::writeFile(dir.path() / "src/top.txt", "top");
        cabtest::writeFile(dir.path() / "src/sub/inner.txt", cabtest::textData(70000, 23));
        // A fatal failure in SetUp keeps the test's body from running, so no test goes on without
        // its cabinet.
        ASSERT_EQ(lib.run("-a  " + q(archive) + " " + q((dir.path() / "src").string() + "/") + " " + q("top.txt") +
                          " " + q("sub/inner.txt") + " "),
                  0)
            << lib.output;
    }
    // Must stay above `archive`: members are initialized in the order they are declared, and the
    // path of x.cab is built from this directory.
    ScratchDir dir;
    Cab32 lib;
    std::string archive = dir / "x.cab";
};

TEST_F(Cab32Extract, WithAndWithoutPathsSelectedAndOverwrite) {
    const std::string out = (dir.path() / "out").string() + "/";
    EXPECT_EQ(lib.run("-x  " + q(archive) + " " + q(out) + " "), 0) << lib.output;
    EXPECT_EQ(cabtest::readTree(dir.path() / "out"), cabtest::readTree(dir.path() / "src"));

    const std::string flat = (dir.path() / "flat").string() + "/";
    // A selection may be written with '\' even though the listing shows '/': "sub\*" picks
    // sub/inner.txt and leaves out top.txt. With -j the file lands directly in flat, without its
    // directory.
    EXPECT_EQ(lib.run("-x -j  " + q(archive) + " " + q(flat) + " " + q("sub\\*") + " "), 0) << lib.output;
    EXPECT_EQ(cabtest::readTree(dir.path() / "flat"),
              (std::map<std::string, std::string>{{"inner.txt", cabtest::readFile(dir.path() / "src/sub/inner.txt")}}));

    // A file with other content shows who wins: without -o the command reports the clash and
    // leaves "mine" alone, with -o the member replaces it.
    cabtest::writeFile(dir.path() / "out/top.txt", "mine");
    EXPECT_EQ(lib.run("-x  " + q(archive) + " " + q(out) + " " + q("top.txt") + " "), MZ_ERROR_ALREADY_EXIST);
    EXPECT_EQ(cabtest::readFile(dir.path() / "out/top.txt"), "mine");
    EXPECT_EQ(lib.run("-x -o  " + q(archive) + " " + q(out) + " " + q("top.txt") + " "), 0) << lib.output;
    EXPECT_EQ(cabtest::readFile(dir.path() / "out/top.txt"), "top");
    EXPECT_EQ(lib.run("-x  " + q(archive) + " " + q(out) + " " + q("nothing.txt") + " "), MZ_ERROR_NOT_FIND_FILE);
}

TEST_F(Cab32Extract, ExtractMemFillsTheBufferOrSaysTooSmall) {
    const std::string expected = cabtest::readFile(dir.path() / "src/sub/inner.txt");
    // Larger than the member's 70000 bytes, so the length can only be learned from `written`; the
    // comparison looks at that many bytes and no further.
    std::string buffer(100000, '\0');
    uint32_t written = 0;
    const std::string text = " " + q(archive) + " " + q("sub/inner.txt") + " ";  // as the back-end builds it
    EXPECT_EQ(lib.extractMem(0, text.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr, nullptr,
                             &written),
              0);
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(buffer.substr(0, written), expected);

    std::string small(100, '\0');
    EXPECT_EQ(lib.extractMem(0, text.c_str(), small.data(), 100, nullptr, nullptr, &written),
              MZ_ERROR_BUFFER_TOO_SMALL);
    // Too small a buffer is still filled to its end: the first 100 of the 70000 bytes arrive, and
    // `written` counts what was delivered, not what would be needed.
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(small, expected.substr(0, 100));
    const std::string missing = " " + q(archive) + " " + q("nope.txt") + " ";
    EXPECT_EQ(lib.extractMem(0, missing.c_str(), small.data(), 100, nullptr, nullptr, &written),
              MZ_ERROR_NOT_FIND_FILE);
}

// Damaged or foreign files: an error code from every entry, and CheckArchive's depths see
// what each can see.
TEST_F(Cab32Extract, DamagedCabinetsGiveErrorCodes) {
    const std::string bytes = cabtest::readFile(archive);
    const std::string cut = dir / "cut.cab", flipped = dir / "flipped.cab", text = dir / "text.cab";
    // Both kinds of damage lie at the end of the file, in the data, so the headers at the front
    // stay readable and the rapid check still answers 1.
    cabtest::writeFile(cut, bytes.substr(0, bytes.size() - 100));
    std::string corrupt = bytes;
    // XOR with a non-zero value changes the byte whatever it was, and the file keeps its length.
    // Only a check that reads the data can notice.
    corrupt[corrupt.size() - 50] ^= 0x11;
    cabtest::writeFile(flipped, corrupt);
    cabtest::writeFile(text, "just some text that is not a cabinet");

    // A file, the code that extracting it returns, and the answers of CheckArchive at its three
    // depths, 1 for good and 0 for bad.
    struct Case {
        std::string path;
        int32_t extractCode;
        int rapid, basic, full;
    };
    // Each depth sees more than the one before: the shortened file passes rapid but not basic, the
    // one with a changed byte passes basic too and falls only at the full check. The undamaged
    // cabinet comes first as the control.
    const std::vector<Case> cases = {
        {archive, 0, 1, 1, 1},
        {cut, MZ_ERROR_EOF, 1, 0, 0},
        {flipped, MZ_ERROR_FILE_CRC, 1, 1, 0},
        {text, MZ_ERROR_NOT_ARC_FILE, 0, 0, 0},
        {dir / "missing.cab", MZ_ERROR_ARC_FILE_OPEN, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // All cases share one destination, so -o is needed: without it the files left by the first
        // case would give MZ_ERROR_ALREADY_EXIST in place of the code under test.
        EXPECT_EQ(lib.run("-x -o  " + q(c.path) + " " + q((dir.path() / "out").string() + "/") + " "), c.extractCode)
            << lib.output;
        EXPECT_EQ(lib.checkArchive(c.path.c_str(), MZ_CHECKARCHIVE_RAPID), c.rapid);
        EXPECT_EQ(lib.checkArchive(c.path.c_str(), MZ_CHECKARCHIVE_BASIC), c.basic);
        EXPECT_EQ(lib.checkArchive(c.path.c_str(), MZ_CHECKARCHIVE_FULLCRC), c.full);
    }
    EXPECT_EQ(lib.openArchive(0, text.c_str(), MZ_M_PROBE), 0u);
    EXPECT_EQ(lib.closeArchive(12345), MZ_ERROR_HARC_ISNOT_OPENED);
    // Nothing half-written is left in the destination.
    for (const auto &entry : cabtest::fs::recursive_directory_iterator(dir.path() / "out"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// A crafted cabinet with "..\" and absolute member names: refused, nothing written outside.
// A name ends at its NUL in a cabinet, so "..\0..." is read, checked and refused as "..".
TEST(Cab32Safety, TraversalMembersAreRefused) {
    CABTEST_REQUIRE_TOOL("gcab");
    ScratchDir dir;
    Cab32 lib;
    // Long, distinctive names that findBytes can locate in the finished cabinet, where they are
    // then overwritten in place. They stand in the files' table, which the data blocks' checksums
    // do not cover.
    cabtest::writeFile(dir.path() / "src/aaaaaaaaaa.txt", "escape");
    cabtest::writeFile(dir.path() / "src/good.txt", "good");
    cabtest::writeFile(dir.path() / "src/zzzzzzzzzz.txt", "nul");
    ASSERT_EQ(cabtest::run("cd " + cabtest::quote(dir / "src") +
                           " && gcab -c -z ../evil.cab aaaaaaaaaa.txt good.txt zzzzzzzzzz.txt")
                  .status,
              0);
    const auto evil = dir.path() / "evil.cab";
    cabtest::patchBytes(evil, cabtest::findBytes(evil, "aaaaaaaaaa.txt"), "..\\..\\x1.txt");
    // The length is given because the text contains NULs, at the first of which a plain C string
    // would end. Its 14 bytes (2 + 1 + 7 + 4) cover "zzzzzzzzzz.txt" exactly, so nothing after the
    // name moves.
    cabtest::patchBytes(evil, cabtest::findBytes(evil, "zzzzzzzzzz.txt"), std::string("..\0\\x2.txt\0\0\0\0", 14));
    // Two levels below a, so that a step up by two would still end inside the scratch directory.
    const std::string out = (dir.path() / "a/b/out").string() + "/";
    EXPECT_EQ(lib.run("-x -o  " + q(evil.string()) + " " + q(out) + " "), MZ_ERROR_UNSAFE_PATH);
    EXPECT_NE(lib.output.find("x1.txt"), std::string::npos) << lib.output;
    // The line break directly after ".." shows that the name was cut at its NUL and nothing behind
    // it was taken in.
    EXPECT_NE(lib.output.find("destination: ..\n"), std::string::npos) << lib.output;
    // A refused member does not stop the others: good.txt is written although the command as a
    // whole returns an error.
    EXPECT_EQ(cabtest::readFile(dir.path() / "a/b/out/good.txt"), "good");
    EXPECT_FALSE(cabtest::fs::exists(dir.path() / "a/x1.txt"));
    EXPECT_FALSE(cabtest::fs::exists(dir.path() / "a/b/x1.txt"));
    EXPECT_FALSE(cabtest::fs::exists(dir.path() / "a/b/x2.txt"));
}

// Progress reaches the owner window; a non-zero answer stops the work, which cleans up,
// keeps the old cabinet and returns 32800.
TEST(Cab32Progress, OwnerWindowSeesProgressAndCanCancel) {
    namespace platform = mizuru::platform;
    ScratchDir dir;
    Cab32 lib;
    const std::string base = dir.path().string() + "/";
    // 3 << 20 is 3145728 bytes, or 96 blocks of 32 KiB; the extraction below must report progress
    // while it works on this member.
    cabtest::writeFile(dir.path() / "a.txt", cabtest::textData(3 << 20, 24));
    cabtest::writeFile(dir.path() / "b.txt", "b");
    const std::string archive = dir / "p.cab";

    const uint32_t message = platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT);
    std::vector<std::pair<uintptr_t, std::string>> seen;
    // The window's callback holds this and `seen` by reference, so changing it later changes the
    // reply without a new window. Both must outlive the window, which is destroyed at the end of
    // the test.
    intptr_t answer = 0;
    const platform::HWND window =
        platform::CreateHiddenWindow([&](platform::HWND, uint32_t m, uintptr_t state, intptr_t record) -> intptr_t {
            if (m != message) return 0;
            const auto *info = reinterpret_cast<const char *>(record);
            // `record` is an address passed as an integer, with the source name at a fixed byte
            // offset in it. The name is copied, so `seen` does not depend on the record once the
            // callback has returned.
            seen.emplace_back(state, std::string(info + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET));
            // Only the message that begins a file carries the answer; the other states always get
            // 0, which lets the work go on.
            return state == MZ_ARCEXTRACT_BEGIN ? answer : 0;
        });
    ASSERT_EQ(lib.setOwnerWindow(window, nullptr), 1);

    EXPECT_EQ(lib.run("-a  " + q(archive) + " " + q(base) + " " + q("a.txt") + " "), 0) << lib.output;
    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, static_cast<uintptr_t>(MZ_ARCEXTRACT_OPEN));
    EXPECT_EQ(seen.back().first, static_cast<uintptr_t>(MZ_ARCEXTRACT_END));
    bool begin = false;
    // While packing, the source is the full path of the file on disk; while extracting, further
    // down, it is the member's name.
    for (const auto &[state, source] : seen) begin |= state == MZ_ARCEXTRACT_BEGIN && source == dir / "a.txt";
    EXPECT_TRUE(begin);

    seen.clear();
    EXPECT_EQ(lib.run("-x  " + q(archive) + " " + q((dir.path() / "out").string() + "/") + " "), 0) << lib.output;
    bool inProcess = false;
    for (const auto &[state, source] : seen) inProcess |= state == MZ_ARCEXTRACT_INPROCESS && source == "a.txt";
    EXPECT_TRUE(inProcess);

    const std::string before = cabtest::readFile(archive);
    // From here on the window replies 1 at the beginning of each file, which cancels first an
    // addition and then an extraction.
    answer = 1;
    EXPECT_EQ(lib.run("-a  " + q(archive) + " " + q(base) + " " + q("b.txt") + " "), MZ_ERROR_USER_CANCEL);
    EXPECT_EQ(cabtest::readFile(archive), before);
    EXPECT_EQ(lib.run("-x -o  " + q(archive) + " " + q((dir.path() / "out2").string() + "/") + " "),
              MZ_ERROR_USER_CANCEL);
    // readTree gives an empty map for a missing directory too, so it does not matter whether out2
    // was created before the cancel.
    EXPECT_TRUE(cabtest::readTree(dir.path() / "out2").empty());
    // Looks in the cabinet's own directory for leftovers of the cancelled commands, whose names
    // would begin with a dot.
    for (const auto &entry : cabtest::fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

    EXPECT_EQ(lib.killOwnerWindow(window), 1);
    seen.clear();
    // The command cancelled above now succeeds though `answer` is still 1: without an owner window
    // nothing is sent, so nobody can refuse.
    EXPECT_EQ(lib.run("-a  " + q(archive) + " " + q(base) + " " + q("b.txt") + " "), 0) << lib.output;
    EXPECT_TRUE(seen.empty());
    platform::DestroyWindow(window);
}

}  // namespace

// -f: the console self-extracting program found on the data search path (a stand-in on PATH
// here), then the cabinet, under the cabinet's name with ".EXE" in the directory named.
TEST(Cab32SelfExtractor, JoinsTheConsoleStubAndTheCabinetInTheDirectoryNamed) {
    ScratchDir dir;
    Cab32 lib;
    const std::string base = dir.path().string() + "/";
    cabtest::writeFile(dir.path() / "a.txt", "some text\n");
    ASSERT_EQ(lib.run("-a  " + q(dir / "r.cab") + " " + q(base) + " " + q("a.txt") + " "), 0) << lib.output;
    // Copied into a string because setenv may invalidate the pointer getenv returned. Until PATH
    // is put back only EXPECTs are used: a failing ASSERT would return early and leave the changed
    // PATH to later tests, which look up their peer tools through it.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "stubs").c_str(), 1);

    // The stubs directory does not exist yet, so the program can't be found, and the message must
    // name the file that was sought.
    EXPECT_EQ(lib.run("-f  " + q(dir / "r.cab") + " "), MZ_ERROR_NOT_EXIST);
    EXPECT_NE(lib.output.find("sfx16.dat"), std::string::npos) << lib.output;

    cabtest::writeFile(dir.path() / "stubs" / "sfx16.dat", "MZ console stub|");
    cabtest::fs::create_directories(dir.path() / "out");
    EXPECT_EQ(lib.run("-f  " + q(dir / "r.cab") + " " + q(dir / "out/") + " "), 0) << lib.output;
    ::setenv("PATH", savedPath.c_str(), 1);
    // The result must be the program's bytes followed at once by the whole cabinet, with no
    // padding; the '|' makes the seam visible in a failure's output.
    EXPECT_EQ(cabtest::readFile(dir.path() / "out" / "r.EXE"),
              "MZ console stub|" + cabtest::readFile(dir.path() / "r.cab"));
    // writeFile creates the stub without execute permission, so the bit can't simply come along
    // with a copy: joining has to set it. The comparison with perms::none is needed because the
    // enum does not convert to bool.
    EXPECT_NE(cabtest::fs::status(dir.path() / "out" / "r.EXE").permissions() & cabtest::fs::perms::owner_exec,
              cabtest::fs::perms::none);
    // The cabinet behind a program is found there by the reader.
    EXPECT_EQ(names(lib.list(dir / "out/r.EXE")).count("a.txt"), 1u);
}
