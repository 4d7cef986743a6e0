// s: the library writes the self-extracting program found on the data search path followed by
// the archive, under the archive's name with ".EXE", executable. The stubs here are stand-ins
// on PATH: what the library does with them does not depend on what they hold.
#include <sys/stat.h>

#include <cstdlib>

#include "tests/unlha32/UnlhaApi.h"

using namespace lzhtest;
using namespace unlhatest;

namespace {

// Each test gets a fresh directory holding a one-member a.lzh, and a PATH that names nothing but
// an empty stubs directory. A test therefore decides which stubs exist by writing them there, and
// a stub installed on the machine cannot be found by accident.
class UnlhaSelfExtractor : public ::testing::Test {
protected:
    void SetUp() override {
        const char *path = std::getenv("PATH");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned; that pointer is null when PATH is unset.
        savedPath = path ? path : "";
        stubs = dir.path().string() + "/stubs";
        std::filesystem::create_directories(stubs);
        ::setenv("PATH", stubs.c_str(), 1);
        base = dir.path().string() + "/";
        archive = dir / "a.lzh";
        writeFile(dir / "f.txt", std::string("some text to pack\n"));
        ASSERT_EQ(unlha("u -+ \"" + archive + "\" \"" + base + "\" f.txt").code, 0);
    }
    // PATH belongs to the whole process, so it is put back even when an assertion ended the test
    // or SetUp early.
    void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

    ScratchDir dir;
    std::string savedPath, stubs, base, archive;
};

TEST_F(UnlhaSelfExtractor, JoinsTheStubAndTheArchiveBesideItOrInTheDirectoryNamed) {
    writeFile(stubs + "/sfx16.dat", std::string("CONSOLE|"));
    writeFile(stubs + "/sfx32gui.dat", std::string("WINDOWED|"));
    const auto bytes = readFile(archive);
    const auto joined = [&](const std::string &stub) {
        // The expected program is plain concatenation: "CONSOLE|" takes 8 bytes, so the archive's
        // first byte sits at offset 8.
        std::vector<uint8_t> all(stub.begin(), stub.end());
        all.insert(all.end(), bytes.begin(), bytes.end());
        return all;
    };

    auto r = unlha("s -+ \"" + archive + "\" ");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(dir / "a.EXE"), std::string::npos) << r.output;
    EXPECT_TRUE(readFile(dir / "a.EXE") == joined("CONSOLE|"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a.EXE").c_str(), &info), 0);
    // The mask keeps just the execute bits, and all three must be set: owner, group and others.
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "executable by whoever may read it";

    std::filesystem::create_directories(dir / "out");
    // Both stubs are on PATH, so the leading text of the result shows that -gw1 chose sfx32gui.dat
    // over sfx16.dat.
    r = unlha("s -+ -gw1 \"" + archive + "\" \"" + (dir / "out") + "/\" ");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "out/a.EXE") == joined("WINDOWED|"));
    EXPECT_TRUE(readFile(archive) == bytes) << "the archive is left as it was";
}

TEST_F(UnlhaSelfExtractor, AnArchiveBehindAProgramKeepsOnlyTheArchive) {
    writeFile(stubs + "/sfx16.dat", std::string("NEW|"));
    auto program = std::vector<uint8_t>{'M', 'Z'};
    // The archive starts at offset 3000, behind "MZ" and zeros. Those 3000 bytes must be gone from
    // the result, which begins with "NEW|" instead.
    program.resize(3000, 0);
    const auto bytes = readFile(archive);
    program.insert(program.end(), bytes.begin(), bytes.end());
    writeFile(dir / "old.lzh", program);
    ASSERT_EQ(unlha("s -+ \"" + (dir / "old.lzh") + "\" ").code, 0);
    std::vector<uint8_t> expected{'N', 'E', 'W', '|'};
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(readFile(dir / "old.EXE") == expected);
}

TEST_F(UnlhaSelfExtractor, RefusesWithoutAStubOrWhenTheProgramWouldReplaceItsInput) {
    auto r = unlha("s -+ \"" + archive + "\" ");
    EXPECT_EQ(r.code, MZ_ERROR_NOT_EXIST);
    EXPECT_NE(r.output.find("sfx16.dat"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.EXE"));

    writeFile(stubs + "/sfx16.dat", std::string("CONSOLE|"));
    // The output name comes from swapping the extension for ".EXE", so for b.EXE it is the input
    // itself. Writing it would destroy the archive being read, hence the byte comparison after the
    // refusal.
    std::filesystem::copy_file(archive, dir / "b.EXE");
    const auto bytes = readFile(dir / "b.EXE");
    EXPECT_EQ(unlha("s -+ \"" + (dir / "b.EXE") + "\" ").code, MZ_ERROR_CANNOT_WRITE);
    EXPECT_TRUE(readFile(dir / "b.EXE") == bytes);
    // The stub exists by now, so the error comes from the destination directory, which is not
    // created on demand.
    EXPECT_EQ(unlha("s -+ \"" + archive + "\" \"" + (dir / "missing") + "/\" ").code, MZ_ERROR_TMP_OPEN);
}

}  // namespace
