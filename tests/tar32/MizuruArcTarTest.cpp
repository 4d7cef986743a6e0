// The TAR family end to end: mizuru-arc through the component, the back-ends and the real
// libtar32.so, for every name the component gives to the family.
#include <sstream>
#include <vector>

#include "tests/tar32/TarTestSupport.h"

using namespace tartest;

namespace {

// Every argument is quoted, so a path or member name reaches the program as one word.
// LD_LIBRARY_PATH is dropped so that a value set for the test run cannot decide which libraries
// load. RunShell merges standard error into the output, so the exact comparisons below also fail
// on a stray message.
mizuru::test_support::ShellResult arc(const std::vector<std::string> &arguments) {
    std::string command = ShellQuote(MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc");
    for (const std::string &argument : arguments) command += " " + ShellQuote(argument);
    return RunShell("env -u LD_LIBRARY_PATH " + command);
}

TEST(MizuruArcTar, PacksListsExtractsChecksAndCatsEveryNameOfTheFamily) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"tar"}));
    ScratchDir dir;
    makeSampleTree(dir / "src");
    // Each row pairs a file name, whose ending picks the format when packing, with the type text
    // expected back; several endings share one type, as "a.taz" and "two.z" both give "atTgz".
    const struct {
        const char *name;
        const char *type;
    } cases[] = {{"a.tar", "atTar"}, {"a.tgz", "atTgz"},     {"a.tar.gz", "atTgz"},
                 {"a.taz", "atTgz"}, {"a.tar.Z", "atTgz"},   {"two.gz", "atTgz"},
                 {"two.z", "atTgz"}, {"a.tar.bz2", "atBZ2"}, {"two.bz2", "atBZ2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir / c.name;
        auto result = arc({"pack", "-C", dir / "src", archive, "notes.txt", "sub/deep/leaf.txt"});
        ASSERT_EQ(result.status, 0) << result.output;
        // The system's tar reads the result independently; the exact text also fixes the member
        // order and rules out separate entries for "sub/" and "sub/deep/".
        EXPECT_EQ(RunShell("tar -tf " + ShellQuote(archive)).output, "notes.txt\nsub/deep/leaf.txt\n");

        result = arc({"list", archive});
        ASSERT_EQ(result.status, 0) << result.output;
        // The leading space and the newline pin the whole name at the end of a line, so
        // "sub/notes.txt" would not match.
        EXPECT_NE(result.output.find(" notes.txt\n"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(" sub/deep/leaf.txt\n"), std::string::npos) << result.output;

        // A directory for each row keeps files extracted by an earlier row from satisfying the
        // reads below.
        const std::string out = dir / ("out-" + std::string(c.name));
        result = arc({"extract", "-C", out, archive});
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(readText(out + "/notes.txt"), readText(dir / "src/notes.txt"));
        EXPECT_EQ(readText(out + "/sub/deep/leaf.txt"), "leaf\n");

        EXPECT_EQ(arc({"check", "--mode", "1", archive}).output, "ok\n");
        EXPECT_EQ(arc({"cat", archive, "sub/deep/leaf.txt"}).output, "leaf\n");
        EXPECT_EQ(arc({"type", archive}).output, std::string(c.type) + "\n");
    }
}

TEST(MizuruArcTar, ProbingFindsTheFamilyByContentAndOneFileUnderGzStaysAGzipFile) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"gzip"}));
    ScratchDir dir;
    makeSampleTree(dir / "src");
    ASSERT_EQ(arc({"pack", "-C", dir / "src", dir / "notes.txt.gz", "notes.txt"}).status, 0);
    // With a single member, decompressing must give the file's own bytes, with no tar header
    // around them.
    EXPECT_EQ(RunShell("gzip -dc " + ShellQuote(dir / "notes.txt.gz")).output, readText(dir / "src/notes.txt"));
    EXPECT_EQ(arc({"cat", dir / "notes.txt.gz", "notes.txt"}).output, readText(dir / "src/notes.txt"));

    const struct {
        const char *packedAs;
        const char *type;
    } cases[] = {{"p.tar", "atTar"}, {"p.tgz", "atTgz"}, {"p.taz", "atTgz"}, {"p.bz2", "atBZ2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.packedAs);
        ASSERT_EQ(arc({"pack", "-C", dir / "src", dir / c.packedAs, "notes.txt", "data.bin"}).status, 0);
        // The new ending says nothing of the format, so the type must come from the content; each
        // rename replaces the previous row's "p.exe".
        fs::rename(dir / c.packedAs, dir / "p.exe");
        EXPECT_EQ(arc({"type", dir / "p.exe"}).output, std::string(c.type) + "\n");
    }
    // The negative case: plain text must match no format.
    EXPECT_EQ(arc({"type", dir / "src/notes.txt"}).output, "atNone\n");
}

}  // namespace
