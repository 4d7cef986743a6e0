#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileCollector.h"

using namespace mizuru::plugin;
using Names = std::vector<std::string>;

namespace {

std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void setModified(const std::filesystem::path &file, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// base/ report.txt Report.TXT notes.md .hidden.txt a.bak
//       sub/report.txt sub/deep/report.txt sub/deep/x.bak .cfg/report.txt
//       loop -> . (directory link), link.txt -> notes.md
class FileCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"report.txt", "Report.TXT", "notes.md", ".hidden.txt", "a.bak", "sub/report.txt",
                                 "sub/deep/report.txt", "sub/deep/x.bak", ".cfg/report.txt"})
            dir.write(name);
        std::filesystem::create_directory_symlink(".", dir.path() / "loop");
        std::filesystem::create_symlink("notes.md", dir.path() / "link.txt");
    }
    Names collect(const Names &patterns, CollectOptions options) {
        options.baseDirectory = dir.str();
        return collectFiles(patterns, options);
    }
    TempDir dir;
};

}  // namespace

TEST_F(FileCollectorTest, RecursionAndThePathRule) {
    CollectOptions recursive;
    recursive.recursion = 1;
    // The named file and every file of that name below; hidden directories are descended.
    EXPECT_EQ(collect({"report.txt"}, recursive),
              (Names{".cfg/report.txt", "report.txt", "sub/deep/report.txt", "sub/report.txt"}));
    recursive.pathRule = 1;  // no wildcard in the pattern: no descent
    EXPECT_EQ(collect({"report.txt"}, recursive), Names{"report.txt"});
    EXPECT_EQ(collect({"*.bak"}, recursive), (Names{"a.bak", "sub/deep/x.bak"}));
    // A pattern's directory part is kept.
    EXPECT_EQ(collect({"sub/*.txt"}, CollectOptions{}), Names{"sub/report.txt"});
}

TEST_F(FileCollectorTest, DirectoryPatternWithRecursionTwo) {
    CollectOptions options;
    options.recursion = 2;
    EXPECT_EQ(collect({"sub"}, options), (Names{"sub/deep/report.txt", "sub/deep/x.bak", "sub/report.txt"}));
    options.recursion = 1;  // a directory never matches as a file
    EXPECT_EQ(collect({"sub"}, options), Names{});
}

TEST_F(FileCollectorTest, EverythingSortedHiddenOnlyWithA) {
    CollectOptions options;
    // Case-insensitive order, byte-wise tie-break; README and readme would both stay.
    // The directory link "loop" is neither listed nor followed; the file link is listed.
    EXPECT_EQ(collect({}, options), (Names{"a.bak", "link.txt", "notes.md", "Report.TXT", "report.txt"}));
    options.includeHidden = true;
    EXPECT_EQ(collect({"*.txt"}, options), (Names{".hidden.txt", "link.txt", "report.txt"}));
}

// The libraries list by the component's own walker: a directory link named with r = 2 is
// walked like the directory, and a pipe is never a file to pack (reading it would hang).
TEST_F(FileCollectorTest, NamedDirectoryLinkIsWalkedAndPipesAreNeverListed) {
    std::filesystem::create_directory_symlink("sub", dir.path() / "sublink");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0644), 0);
    CollectOptions options;
    options.recursion = 2;
    EXPECT_EQ(collect({"sublink"}, options),
              (Names{"sublink/deep/report.txt", "sublink/deep/x.bak", "sublink/report.txt"}));
    options.recursion = -1;
    options.includeHidden = true;
    EXPECT_EQ(collect({"p*", "*.txt"}, options), (Names{".hidden.txt", "link.txt", "report.txt"}));
}

TEST_F(FileCollectorTest, DuplicatesAndExclusions) {
    CollectOptions options;
    options.recursion = 1;
    // Exclusions are expanded by the same rules, so with r they reach below too.
    options.exclusions = {"*.bak", "sub/deep/report.txt"};
    EXPECT_EQ(collect({"*.bak", "*.md", "notes.md", "sub/report.txt", "sub/*.txt"}, options),
              (Names{"notes.md", "sub/report.txt"}));
    options.exclusions = {"sub/report.txt"};
    EXPECT_EQ(collect({"sub/*.txt"}, options), Names{});
}

TEST_F(FileCollectorTest, TheArchiveItselfIsSkipped) {
    const auto archive = dir.write("notes.lzh");
    CollectOptions options;
    options.skipFiles = {archive.string()};
    EXPECT_EQ(collect({"notes.*"}, options), Names{"notes.md"});
}

TEST_F(FileCollectorTest, DateBoundsAreInclusiveAndAcceptEveryForm) {
    setModified(dir.path() / "report.txt", localTime(2023, 12, 31, 23, 59, 59));
    setModified(dir.path() / "Report.TXT", localTime(2024, 1, 1, 0, 0, 0));
    setModified(dir.path() / "notes.md", localTime(2024, 1, 31, 23, 59, 59));
    setModified(dir.path() / "a.bak", localTime(2024, 2, 1, 0, 0, 0));
    for (const char *earliest : {"20240101", "240101", "l20240101", "20240101000000"}) {
        CollectOptions options;
        options.earliest = earliest;
        options.latest = "20240131";
        // link.txt counts with the time of notes.md, the file it points to.
        EXPECT_EQ(collect({"*"}, options), (Names{"link.txt", "notes.md", "Report.TXT"})) << earliest;
    }
    CollectOptions bad;
    bad.earliest = "20241301";
    EXPECT_THROW(collect({"*"}, bad), ArchiverError);
    bad.earliest = "2024O101";
    EXPECT_THROW(collect({"*"}, bad), ArchiverError);
}

// Runs the collection as an unprivileged user: as root every directory is readable.
static std::optional<Names> collectAsUnprivileged(const Names &patterns, const CollectOptions &options) {
    if (::geteuid() != 0) return collectFiles(patterns, options);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string joined;
        for (const std::string &name : collectFiles(patterns, options)) joined += name + "\n";
        const bool written = ::write(pipeFds[1], joined.data(), joined.size()) == static_cast<ssize_t>(joined.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    Names names;
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(output.substr(start, end - start));
    return names;
}

TEST_F(FileCollectorTest, UnreadableDirectoryIsSkipped) {
    // Readable for the unprivileged user, except sub/.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (!entry.is_symlink())
            std::filesystem::permissions(entry.path(), std::filesystem::perms(entry.is_directory() ? 0755 : 0644));
    std::filesystem::permissions(dir.path() / "sub", std::filesystem::perms::none);
    CollectOptions options;
    options.baseDirectory = dir.str();
    options.recursion = 1;
    const std::optional<Names> found = collectAsUnprivileged({"report.txt"}, options);
    std::filesystem::permissions(dir.path() / "sub", std::filesystem::perms(0755));
    ASSERT_TRUE(found.has_value()) << "the unprivileged collection did not run";
    EXPECT_EQ(*found, (Names{".cfg/report.txt", "report.txt"}));
}

TEST(FileCollector, MissingBaseDirectoryIsAnError) {
    CollectOptions missing;
    missing.baseDirectory = "/nonexistent/mizuru-base";
    try {
        collectFiles({"*"}, missing);
        FAIL() << "no error";
    } catch (const ArchiverError &error) {
        EXPECT_EQ(error.code(), MZ_ERROR_NOT_EXIST);
    }
}
