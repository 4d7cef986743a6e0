// .gza and .bza archives from end to end: mizuru-arc run as a program, through the component
// and the BGA back-end, over the real libbga32.so of the program's private library directory.
#include <cstdlib>

#include "tests/bga/BgaTestSupport.h"

namespace bgatest {
namespace {

// Every file below `root`, relative name -> bytes; directories as "name/" -> empty.
std::map<std::string, Bytes> readTree(const fs::path &root) {
    std::map<std::string, Bytes> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        tree[entry.is_directory() ? relative + "/" : relative] =
            entry.is_directory() ? Bytes{} : readFile(entry.path());
    }
    return tree;
}

class MizuruArcBga : public ::testing::Test {
protected:
    MizuruArcBga() {
        // The program's own library directory, not a test's recording libraries.
        ::unsetenv("LD_LIBRARY_PATH");
        writeFile(dir / "src/text.txt", textLike(300'000, 1));
        writeFile(dir / "src/random.bin", randomBytes(70'000, 2));  // does not shrink
        writeFile(dir / "src/empty", Bytes{});
        writeFile(dir / "src/tree/deeper/leaf.txt", bytesOf("leaf"));
        writeFile(dir / "src/tree/日本語の名前.txt", textLike(5000, 3));
    }

    // mizuru-arc with its arguments; standard output and error together.
    mizuru::test_support::ShellResult arc(const std::vector<std::string> &arguments) {
        std::string command = ShellQuote(MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc");
        for (const std::string &argument : arguments) command += " " + ShellQuote(argument);
        return RunShell(command + " </dev/null");
    }

    ScratchDir dir{"mizuru-arc-bga"};
};

TEST_F(MizuruArcBga, BothKindsPackListCheckExtractAndDelete) {
    const auto source = readTree(dir / "src");
    for (const char *kind : {"gza", "bza"}) {
        SCOPED_TRACE(kind);
        const std::string archive = dir / (std::string("all.") + kind);
        const std::string method = std::string(kind) == "gza" ? "GZIP" : "BZ2";
        // The component lists the tree (r=1) and hands the library the names it found.
        auto run = arc({"pack", "-o", "r=1", "-C", dir / "src", archive});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(arc({"type", archive}).output, "atBga\n");

        run = arc({"list", archive});
        ASSERT_EQ(run.status, 0) << run.output;
        for (const char *name : {"text.txt", "random.bin", "empty", "tree/deeper/leaf.txt", "tree/日本語の名前.txt"})
            EXPECT_NE(run.output.find(std::string(" ") + name + "\n"), std::string::npos) << name << "\n" << run.output;
        EXPECT_NE(run.output.find(" " + method + " "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(" stored "), std::string::npos) << run.output;
        EXPECT_EQ(arc({"check", "--mode", "2", archive}).output, "ok\n");

        // mizuru-arc keeps the paths (x=1); with x=0 every file lands in the destination itself.
        run = arc({"extract", "-C", dir / (std::string("out-") + kind), archive});
        ASSERT_EQ(run.status, 0) << run.output;
        auto extracted = readTree(dir / (std::string("out-") + kind));
        EXPECT_TRUE(extracted == source);
        run = arc({"extract", "-o", "x=0", "-C", dir / (std::string("flat-") + kind), archive, "tree/*"});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(readFile(dir / (std::string("flat-") + kind + "/leaf.txt")), bytesOf("leaf"));

        run = arc({"delete", archive, "tree/*", "empty"});
        ASSERT_EQ(run.status, 0) << run.output;
        run = arc({"list", archive});
        EXPECT_EQ(run.output.find("tree/"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(" empty\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(" text.txt\n"), std::string::npos) << run.output;
    }
}

TEST_F(MizuruArcBga, ProbingKnowsARenamedArchiveAndDamageShows) {
    const std::string archive = dir / "a.bza";
    ASSERT_EQ(arc({"pack", "-C", dir / "src", archive, "text.txt"}).status, 0);
    fs::copy_file(archive, dir / "renamed.dat");
    EXPECT_EQ(arc({"type", dir / "renamed.dat"}).output, "atBga\n");
    EXPECT_EQ(arc({"list", dir / "renamed.dat"}).status, 0);
    // A file of zeros begins with a matching checksum; it is still no BGA archive (an empty tar
    // archive is all zeros, so the TAR probe may claim it).
    writeFile(dir / "zeros.dat", Bytes(100'000, 0));
    const std::string zerosType = arc({"type", dir / "zeros.dat"}).output;
    EXPECT_NE(zerosType, "atBga\n");
    EXPECT_TRUE(zerosType.starts_with("at")) << zerosType;

    Bytes damaged = readFile(archive);
    damaged[damaged.size() / 2] ^= 0xFF;
    writeFile(archive, damaged);
    EXPECT_EQ(arc({"check", "--mode", "0", archive}).output, "ok\n");  // the first header only
    EXPECT_EQ(arc({"check", archive}).output, "bad\n");
    const auto run = arc({"extract", "-C", dir / "out", archive});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(fs::exists(dir / "out/text.txt"));
}

}  // namespace
}  // namespace bgatest
