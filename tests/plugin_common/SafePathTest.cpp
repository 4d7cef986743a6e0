#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/SafePath.h"

using namespace mizuru::plugin;

TEST(SafeRelativePath, Table) {
    using namespace std::string_literals;
    struct Case {
        std::string member;
        std::optional<std::string> expected;
    } cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"a\\b.txt", "a/b.txt"},
        {"./a//b/", "a/b"},
        {"a/../b", "b"},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        // A root is removed, as every other reader does: the member lands inside.
        {"/etc/x", "etc/x"},
        {"\\subdir\\hello.txt", "subdir/hello.txt"},
        {"//server/x", "server/x"},
        {"C:\\x", "x"},
        {"c:x", "x"},
        {"/C:/\\d:x", "x"},
        {"/../x", std::nullopt},  // what is left after the root still may not climb out
        {"C:..\\x", std::nullopt},
        {"/", std::nullopt},
        {"C:", std::nullopt},
        {"..", std::nullopt},
        {"./", std::nullopt},
        {"", std::nullopt},
        {"ab:c", "ab:c"},  // ':' is an ordinary character past a drive position
        // The system reads a name only up to a NUL: "..\0/x" would be checked as a name and
        // written as "../x".
        {"..\0/evil.txt"s, std::nullopt},
        {"a/b\0c"s, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(safeRelativePath(c.member), c.expected) << c.member;
}

// tar's names: '\' and ':' are characters; only '/' separates and roots.
TEST(SafeRelativePath, UnixNamesAndNamesAReaderSplit) {
    struct Case {
        std::string member;
        std::optional<std::string> expected;
    } cases[] = {
        {"/etc/x", "etc/x"},
        {"\\subdir\\x", "\\subdir\\x"},
        {"\x95\x5c.txt", "\x95\x5c.txt"},  // "表.txt" in Shift_JIS bytes: one name
        {"C:x", "C:x"},
        {"a\\..\\..\\x", "a\\..\\..\\x"},  // one component, no ".." in it
        {"/../x", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(safeRelativePath(c.member, Separators::Unix), c.expected) << c.member;
    EXPECT_EQ(rootRemovedNote("C:\\x", Separators::Unix), std::nullopt);
    // Names whose separators a reader has made '/': a '\' left is part of a character kept as
    // bytes ("ソ" in Shift_JIS), while a drive still roots the name.
    EXPECT_EQ(safeRelativePath("C:/\x83\x5c.txt", Separators::Slash), "\x83\x5c.txt");
    EXPECT_EQ(rootRemovedNote("C:/x", Separators::Slash), "leading \"C:/\" removed from the name: C:/x");
}

TEST(SafeRelativePath, RemovedRootIsNoted) {
    EXPECT_EQ(rootRemovedNote("\\subdir\\hello.txt"), "leading \"\\\" removed from the name: \\subdir\\hello.txt");
    EXPECT_EQ(rootRemovedNote("C:\\x"), "leading \"C:\\\" removed from the name: C:\\x");
    EXPECT_EQ(rootRemovedNote("a/b"), std::nullopt);
    EXPECT_EQ(rootPrefixLength("//x"), 2u);
}

TEST(SymlinkTarget, StaysInsideTable) {
    using namespace std::string_literals;
    struct Case {
        const char *link;
        std::string target;
        bool inside;
    } cases[] = {
        {"l", "a.txt", true},
        {"d/l", "../a.txt", true},
        {"d/e/l", "../../a.txt", true},
        {"l", "../a.txt", false},
        {"d/l", "../../a.txt", false},
        {"l", "/etc/passwd", false},
        {"l", "d/../../x", false},  // ".." after a name could climb through another link
        {"l", "", false},
        {"l", "..\0x"s, false},        // the system would make a link to ".."
        {"d/l", "../..\0/x"s, false},  // the system would read "../.."
    };
    for (const Case &c : cases)
        EXPECT_EQ(symlinkTargetStaysInside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

// A ".." out of a name the target walked into is taken when that name is a real directory.
TEST(SymlinkTarget, ClimbingBackThroughRealDirectories) {
    const auto realDirectories = [](const std::string &path) { return path == "d" || path == "d/e" || path == "f"; };
    struct Case {
        const char *link;
        const char *target;
        bool inside;
    } cases[] = {
        {"l", "d/../x", true},          {"d/l", "../d/e/../../x", true},
        {"d/l", "./e/../../f/x", true}, {"l", "lnk/../x", false},  // "lnk" is no real directory (a link, say)
        {"l", "d/../../x", false},                                 // above the destination all the same
        {"d/l", "e/../../../x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(symlinkTargetStaysInside(c.link, c.target, realDirectories), c.inside)
            << c.link << " -> " << c.target;
}

TEST(Destination, WritesFilesWithModeAndTimeInsideOnly) {
    TempDir dir;
    Destination destination(dir.str() + "/out");
    ExtractedFile file = destination.createFile("sub/deep/a.txt");
    file.write("hello", 5);
    file.commit(0640, std::time_t{1700000000});
    const auto written = dir.path() / "out/sub/deep/a.txt";
    EXPECT_EQ(readFile(written), "hello");
    struct stat info {};
    ASSERT_EQ(::stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_mtime, 1700000000);
    // Nothing but the file was left in its directory (no temporary).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(written.parent_path()), {}), 1);
}

TEST(Destination, UncommittedFileLeavesTheOldOneWhole) {
    TempDir dir;
    dir.write("out/a.txt", "old");
    Destination destination(dir.str() + "/out");
    {
        ExtractedFile file = destination.createFile("a.txt");
        file.write("partial", 7);
    }  // dropped: failure or cancel
    EXPECT_EQ(readFile(dir.path() / "out/a.txt"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 1);
}

TEST(Destination, NeverWritesThroughSymbolicLinks) {
    TempDir dir;
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    dir.write("outside/victim.txt", "safe");
    std::filesystem::create_directories(dir.path() / "out");
    std::filesystem::create_directory_symlink(outside, dir.path() / "out/linkdir");
    std::filesystem::create_symlink(outside / "victim.txt", dir.path() / "out/victim.txt");
    Destination destination(dir.str() + "/out");

    try {
        destination.createFile("linkdir/evil.txt");
        FAIL() << "wrote through a directory link";
    } catch (const ArchiverError &error) {
        EXPECT_EQ(error.code(), MZ_ERROR_UNSAFE_PATH);
    }
    EXPECT_FALSE(std::filesystem::exists(outside / "evil.txt"));

    // A link at the file's own name is replaced, not followed.
    ExtractedFile file = destination.createFile("victim.txt");
    file.write("new", 3);
    file.commit(std::nullopt, std::nullopt);
    EXPECT_EQ(readFile(outside / "victim.txt"), "safe");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "out/victim.txt"));
    EXPECT_EQ(readFile(dir.path() / "out/victim.txt"), "new");
}

TEST(Destination, SymlinksComeLastAndOnlyInside) {
    TempDir dir;
    Destination destination(dir.str() + "/out");
    destination.addSymlink("d/up", "../a.txt");
    destination.addSymlink("escape", "../../etc/passwd");
    destination.addSymlink("absolute", "/etc/passwd");
    ExtractedFile file = destination.createFile("a.txt");
    file.write("a", 1);
    file.commit(std::nullopt, std::nullopt);
    const std::vector<std::string> problems = destination.createSymlinks();
    EXPECT_EQ(problems.size(), 2u);
    EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "out/d/up"), "../a.txt");
    EXPECT_EQ(readFile(dir.path() / "out/d/up"), "a");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "out/escape"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "out/absolute"));
}

TEST(Destination, DirectoryTimesAndEntriesWithoutFollowingLinks) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "outside");
    Destination destination(dir.str() + "/out");
    destination.makeDirectory("d/e");
    destination.setDirectoryAttributes("d", 0750, std::time_t{1600000000});
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "out/d").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1600000000);
    EXPECT_EQ(info.st_mode & 0777, 0750u);

    std::filesystem::create_directory_symlink(dir.path() / "outside", dir.path() / "out/link");
    ASSERT_TRUE(destination.statEntry("link").has_value());
    EXPECT_TRUE(S_ISLNK(destination.statEntry("link")->st_mode));
    EXPECT_FALSE(destination.statEntry("missing/x").has_value());
    EXPECT_THROW(destination.setDirectoryAttributes("link", 0700, std::time_t{1}), ArchiverError);
    EXPECT_THROW(destination.makeDirectory("link/x"), ArchiverError);
    ASSERT_EQ(::stat((dir.path() / "outside").c_str(), &info), 0);
    EXPECT_NE(info.st_mtime, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside/x"));
}
