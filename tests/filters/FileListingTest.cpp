// File list expansion over a small tree built in a temporary directory: patterns, descent,
// hidden files, exclusions, duplicates, date bounds, reports, abort, links, names that are not
// valid in the code page, a removed working directory, loops and errors.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archives/ArchiverOptions.h"
#include "filters/FILTERS.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Directory.h"
#include "platform/Errors.h"

namespace mizuru {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The file's own name becomes its content, so no file in the tree is empty. The parent directory
// must exist already, as an output stream creates files but not directories.
void WriteFile(const fs::path& path) { std::ofstream(path) << path.filename().string(); }

// Sets a file's last-write time to a local date and time.
void SetLocalTime(const fs::path& path, int year, int month, int day, int hour, int minute, int second) {
    // tm_year counts from 1900 and tm_mon from 0, so 2024-01-31 is stored as 124, 0 and 31.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out from the time zone whether summer time applies. With
    // 0, a date in summer would come out an hour off in zones that have it.
    local.tm_isdst = -1;
    // utimensat takes the access time first and the modification time second. Both get the same
    // value, with the nanoseconds at zero so that a bound given in whole seconds can match
    // exactly.
    timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The tree every test starts from:
//   a.txt b.bak report.txt README readme .hidden.txt
//   sub/report.txt sub/c.bak sub/deep/report.txt sub/deep/d.txt
//   .hiddendir/e.txt
class FileListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/mizuru-filters-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        fs::create_directories(root_ / "sub" / "deep");
        fs::create_directories(root_ / ".hiddendir");
        for (const char* name : {"a.txt", "b.bak", "report.txt", "README", "readme", ".hidden.txt", "sub/report.txt",
                                 "sub/c.bak", "sub/deep/report.txt", "sub/deep/d.txt", ".hiddendir/e.txt"})
            WriteFile(root_ / name);
        // Taken before the test body runs, so TearDown can tell whether a listing, or the test
        // itself, left the process in another directory.
        startDir_ = platform::GetCurrentDir();
    }

    void TearDown() override {
        // A non-fatal check, so the cleanup below still runs when it fails. A test that changes
        // the directory itself must therefore go back to startDir_ before it ends.
        EXPECT_EQ(platform::GetCurrentDir(), startDir_) << "the listing must restore the current directory";
        platform::SetCurrentDir(startDir_);
        std::error_code ignored;
        // UnreadableDirectoryIsSkipped leaves "locked" with no permissions, and an owner other
        // than root could not empty it like that. In the other tests the path does not exist, and
        // the error code overload takes the failure without throwing.
        fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

    // The abort flag is dropped here, so tests that look at it call ExpandFileList themselves. The
    // options are passed by reference because the listing changes r, p, jo and job in them; a
    // caller that lists twice with one object has to set those it needs again.
    Names List(TArchiverOptions& options, const TFileList& files = {}, const TListingCallback& callback = {}) {
        bool abort = false;
        auto list = ExpandFileList(options, root_.string(), files, abort, callback);
        return list->Lines();
    }

    // Makes one string element per pattern, in the given order. No patterns give an empty list,
    // which asks for the files of the base directory, whereas a single empty pattern matches
    // nothing.
    static TFileList Patterns(const Names& patterns) {
        TFileList files;
        for (const auto& pattern : patterns) files.emplace_back(pattern);
        return files;
    }

    fs::path root_;
    std::string startDir_;
};

struct ListingCase {
    const char* title;
    Names patterns;
    // Copied unchanged into the options of the same names, -1 included, so a row does not depend
    // on the defaults of TArchiverOptions.
    int8_t a, r, p;
    Names exclusions;
    Names expected;  // in the order of the result list
};

TEST_F(FileListingTest, PatternsDescentHiddenFilesExclusionsAndDuplicates) {
    // The expected order ignores case first: b.bak stands before README, which plain byte order
    // would put at the front. Names that differ in case alone follow with the capitals first, so
    // README precedes readme.
    const Names allTopLevel = {"a.txt", "b.bak", "README", "readme", "report.txt"};
    // .hiddendir/e.txt is here although a is not 1, because the hidden-file rule looks at the
    // file's own name and not at its directory. The file .hidden.txt is missing for the same
    // reason.
    const Names allBelow = {".hiddendir/e.txt", "a.txt",          "b.bak",
                            "README",           "readme",         "report.txt",
                            "sub/c.bak",        "sub/deep/d.txt", "sub/deep/report.txt",
                            "sub/report.txt"};
    // The rows for p differ by wildcard: with r=1 and p=1, "report.txt" stays in the base
    // directory while "*.bak" also finds sub/c.bak. Exclusions descend too: with r=1,
    // "sub/report.txt" expands to itself and sub/deep/report.txt, so of the three files that
    // "report.txt" finds just the top one remains.
    const ListingCase cases[] = {
        {"empty list: the base directory's files", {}, -1, -1, -1, {}, allTopLevel},
        {"empty list, r=1: and below, hidden directories too", {}, -1, 1, -1, {}, allBelow},
        {"a=0 still skips hidden files", {}, 0, -1, -1, {}, allTopLevel},
        {"a=1 lists hidden files",
         {},
         1,
         -1,
         -1,
         {},
         {".hidden.txt", "a.txt", "b.bak", "README", "readme", "report.txt"}},
        {"a=1, r=1",
         {},
         1,
         1,
         -1,
         {},
         {".hidden.txt", ".hiddendir/e.txt", "a.txt", "b.bak", "README", "readme", "report.txt", "sub/c.bak",
          "sub/deep/d.txt", "sub/deep/report.txt", "sub/report.txt"}},
        {"r=1 finds the name below",
         {"report.txt"},
         -1,
         1,
         -1,
         {},
         {"report.txt", "sub/deep/report.txt", "sub/report.txt"}},
        {"r=1, p=1 without a wildcard: base only", {"report.txt"}, -1, 1, 1, {}, {"report.txt"}},
        {"r=1, p=0 descends as without p",
         {"report.txt"},
         -1,
         1,
         0,
         {},
         {"report.txt", "sub/deep/report.txt", "sub/report.txt"}},
        {"r=1, p=1 with a wildcard descends", {"*.bak"}, -1, 1, 1, {}, {"b.bak", "sub/c.bak"}},
        {"r=-1: no descent", {"report.txt"}, -1, -1, -1, {}, {"report.txt"}},
        {"r=2 lists a named directory whole",
         {"sub"},
         -1,
         2,
         -1,
         {},
         {"sub/c.bak", "sub/deep/d.txt", "sub/deep/report.txt", "sub/report.txt"}},
        {"r=2, directory with a trailing '/'",
         {"sub/"},
         -1,
         2,
         -1,
         {},
         {"sub/c.bak", "sub/deep/d.txt", "sub/deep/report.txt", "sub/report.txt"}},
        {"r=1: a directory never matches as a file", {"sub"}, -1, 1, -1, {}, {}},
        {"directory part up to the last '/'",
         {"sub/deep/*.txt"},
         -1,
         -1,
         -1,
         {},
         {"sub/deep/d.txt", "sub/deep/report.txt"}},
        {"directory part kept, descent below it",
         {"sub/report.txt"},
         -1,
         1,
         -1,
         {},
         {"sub/deep/report.txt", "sub/report.txt"}},
        {"an absolute pattern keeps its directory",
         {root_.string() + "/sub/*.bak"},
         -1,
         -1,
         -1,
         {},
         {root_.string() + "/sub/c.bak"}},
        {"a hidden file named outright needs a=1", {".hidden.txt"}, -1, -1, -1, {}, {}},
        {"'?' matches one character", {"?.txt"}, -1, -1, -1, {}, {"a.txt"}},
        {"names compare case-sensitively", {"A.TXT"}, -1, -1, -1, {}, {}},
        {"a pattern that matches nothing", {"none.*"}, -1, 1, -1, {}, {}},
        {"the empty pattern matches nothing", {""}, -1, -1, -1, {}, {}},
        {"jx *.bak with r=1 excludes below too",
         {},
         -1,
         1,
         -1,
         {"*.bak"},
         {".hiddendir/e.txt", "a.txt", "README", "readme", "report.txt", "sub/deep/d.txt", "sub/deep/report.txt",
          "sub/report.txt"}},
        // Exclusions are expanded like the names to pack: with r=1 also below their directory.
        {"jx with a directory part, r=1", {"report.txt"}, -1, 1, -1, {"sub/report.txt"}, {"report.txt"}},
        {"jx with a directory part, no descent", {"sub/*"}, -1, -1, -1, {"sub/report.txt"}, {"sub/c.bak"}},
        {"jx removes only byte-identical names", {"README", "readme"}, -1, -1, -1, {"README"}, {"readme"}},
        {"the same name twice is listed once", {"a.txt", "a.txt", "*.txt"}, -1, -1, -1, {}, {"a.txt", "report.txt"}},
        {"README and readme are two files", {"README", "readme"}, -1, -1, -1, {}, {"README", "readme"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Fresh options for each row, since a listing resets r, p and the date bounds and would
        // otherwise carry its changes into the next row.
        TArchiverOptions options;
        options.a = c.a;
        options.r = c.r;
        options.p = c.p;
        for (const auto& line : c.exclusions) options.jx.Add(line);
        // Non-fatal, so one wrong row does not hide the rows after it.
        EXPECT_EQ(List(options, Patterns(c.patterns)), c.expected);
    }
}

TEST_F(FileListingTest, PatternsComeFromEveryElementKindInOrder) {
    // The file list below gets a pointer to these lines, so they must stay alive until the listing
    // is done.
    platform::TStringList lines{"sub/report.txt"};
    // The null pointer marks the end of the array; no length is passed along with it.
    const char* array[] = {"b.bak", "README", nullptr};
    // No file in the tree is called 7, so the integer element adds no name, and the elements
    // around it must still be processed.
    TFileList files{std::string("a.txt"), static_cast<const TStrings*>(&lines),
                    "report.txt",         TPCharArray{array},
                    int64_t{7},           std::u16string(u"readme")};
    Names reported;
    TArchiverOptions options;
    // The names are collected through the callback because the returned list is sorted and would
    // not show the order of the elements.
    List(options, files,
         [&](int32_t, MZ_EXTRACTINGINFOEX* info, bool&) { reported.push_back(info->exinfo.szSourceFileName); });
    EXPECT_EQ(reported, (Names{"a.txt", "sub/report.txt", "report.txt", "b.bak", "README", "readme"}));
}

TEST_F(FileListingTest, EmptyBaseDirectoryListsTheCurrentOne) {
    // Without r the search stays in sub itself, so sub/deep/report.txt is not found, and the name
    // comes back without a directory part.
    platform::ChDir(root_ / "sub");
    TArchiverOptions options;
    bool abort = false;
    auto list = ExpandFileList(options, "", Patterns({"*.txt"}), abort, {});
    EXPECT_EQ(list->Lines(), (Names{"report.txt"}));
    // The directory to restore is the one current at the call, here sub, and not the one the test
    // program started in.
    EXPECT_EQ(platform::GetCurrentDir(), (root_ / "sub").string());
    // TearDown expects the starting directory, so the test's own change has to be undone.
    platform::ChDir(startDir_);
}

TEST_F(FileListingTest, EachNewNameIsReportedOnceInTheOrderFound) {
    std::vector<std::pair<int32_t, std::string>> reports;
    TArchiverOptions options;
    options.r = 1;
    Names result = List(options, Patterns({"report.txt", "report.txt", "a.txt"}),
                        [&](int32_t state, MZ_EXTRACTINGINFOEX* info, bool&) {
                            // The name is copied into a string at once, so the later checks do not
                            // depend on the record after the callback has returned.
                            reports.emplace_back(state, info->exinfo.szSourceFileName);
                            // Only the source name is ever written; the rest stays zero.
                            EXPECT_EQ(uint32_t{info->exinfo.dwFileSize}, 0u);
                            EXPECT_EQ(info->exinfo.szDestFileName[0], '\0');
                            EXPECT_EQ(info->dwCRC, 0u);
                        });
    // The base directory first, then the descent; the second report.txt adds nothing new.
    ASSERT_EQ(reports.size(), 4u);
    // Four reports from three patterns: the first report.txt gives three names, its repetition
    // gives none, and a.txt gives one.
    EXPECT_EQ(reports[0], std::make_pair(int32_t{2053}, std::string("report.txt")));
    EXPECT_EQ(reports[3], std::make_pair(int32_t{2053}, std::string("a.txt")));
    // A directory's own files come before those of its subdirectories.
    EXPECT_EQ(reports[1].second, "sub/report.txt");
    EXPECT_EQ(reports[2].second, "sub/deep/report.txt");
    // The same four names in list order: a.txt was found last but sorts first, and
    // sub/deep/report.txt moves ahead of sub/report.txt.
    EXPECT_EQ(result, (Names{"a.txt", "report.txt", "sub/deep/report.txt", "sub/report.txt"}));
}

TEST_F(FileListingTest, ReportedNameIsCutAt513BytesAndEndsWithNul) {
    // Three directory levels of 200 bytes make a relative name of more than 600 bytes.
    fs::path dir = root_;
    std::string relative;
    for (char c : {'x', 'y', 'z'}) {
        dir /= std::string(200, c);
        // Three parts of 200 letters and a slash make 603 bytes, and "long.txt" brings the name to
        // 611, well over the 513 that fit.
        relative += std::string(200, c) + "/";
    }
    fs::create_directories(dir);
    WriteFile(dir / "long.txt");
    relative += "long.txt";

    std::string field;
    // Starts as something other than NUL, so the check at the end cannot pass unless the callback
    // really ran and read the byte.
    char terminator = 'x';
    TArchiverOptions options;
    options.r = 1;
    List(options, Patterns({"long.txt"}), [&](int32_t, MZ_EXTRACTINGINFOEX* info, bool&) {
        const char* record = reinterpret_cast<const char*>(info);
        // Copies exactly 513 bytes from the raw record. Reading the field as a C string would stop
        // at the first NUL and could not show where the name was cut.
        field.assign(record + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET, 513);
        terminator = record[MZ_EXTRACTINGINFOEX_SOURCE_OFFSET + 513];
    });
    // The cut falls inside the third directory name: the x and y parts take 402 bytes, which
    // leaves room for 111 of the z.
    EXPECT_EQ(field, relative.substr(0, 513));
    EXPECT_EQ(terminator, '\0');
}

TEST_F(FileListingTest, AbortStopsTheListingButKeepsWhatWasAdded) {
    TArchiverOptions options;
    options.r = 1;
    // A bound that the newly written files pass, set so that its reset after the abort can be
    // seen.
    options.jo = "20000101";
    int calls = 0;
    bool abort = false;
    auto list = ExpandFileList(options, root_.string(), Patterns({"a.txt", "report.txt", "*.*"}), abort,
                               [&](int32_t, MZ_EXTRACTINGINFOEX*, bool& stop) {
                                   ++calls;
                                   // Set on the very first report. By then a.txt is already in the
                                   // list, so it stays, while report.txt and "*.*" add nothing
                                   // more.
                                   stop = true;
                               });
    EXPECT_TRUE(abort);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(list->Lines(), (Names{"a.txt"}));
    // The options are changed after an abort as well.
    EXPECT_EQ(options.r, -1);
    EXPECT_EQ(options.p, 1);
    EXPECT_EQ(options.jo, UnsetString);
}

TEST_F(FileListingTest, AbortDuringTheDescentStopsAtTheNextEntry) {
    TArchiverOptions options;
    options.r = 1;
    int calls = 0;
    bool abort = false;
    auto list = ExpandFileList(options, root_.string(), {}, abort, [&](int32_t, MZ_EXTRACTINGINFOEX* info, bool& stop) {
        ++calls;
        // Top-level names carry no slash, so the flag goes up at the first file found in a
        // subdirectory, when the walk is already under way.
        if (std::string(info->exinfo.szSourceFileName).find('/') != std::string::npos) stop = true;
    });
    EXPECT_TRUE(abort);
    EXPECT_EQ(calls, 6);  // the five top-level files, then the first file below them
    // The file whose report asked for the stop is counted as well; the full listing would have ten
    // names.
    EXPECT_EQ(list->Count(), 6u);
}

TEST_F(FileListingTest, ListingLeavesRJoJobAndPChangedAndTheRestAlone) {
    TArchiverOptions options;
    options.r = 2;
    // Set to a value other than the one expected afterwards, so the test proves that the listing
    // writes p.
    options.p = -1;
    options.a = 1;
    options.jo = "20000101";
    options.job = "l20991231";
    options.jx.Add("*.bak");
    // The names do not matter here; the call is made for what it does to the options.
    List(options);
    EXPECT_EQ(options.r, -1);
    EXPECT_EQ(options.p, 1);
    EXPECT_EQ(options.jo, UnsetString);
    EXPECT_EQ(options.job, UnsetString);
    EXPECT_EQ(options.a, 1);
    EXPECT_EQ(options.jx.Lines(), (Names{"*.bak"}));
}

TEST_F(FileListingTest, DateBoundsInEveryForm) {
    fs::create_directory(root_ / "dates");
    for (const char* name : {"dec31.txt", "jan1.txt", "jan31.txt", "feb1.txt"}) WriteFile(root_ / "dates" / name);
    // The four times lie one second on either side of the two ends of January, so a bound that is
    // off by a single second changes the expected names.
    SetLocalTime(root_ / "dates/dec31.txt", 2023, 12, 31, 23, 59, 59);
    SetLocalTime(root_ / "dates/jan1.txt", 2024, 1, 1, 0, 0, 0);
    SetLocalTime(root_ / "dates/jan31.txt", 2024, 1, 31, 23, 59, 59);
    SetLocalTime(root_ / "dates/feb1.txt", 2024, 2, 1, 0, 0, 0);
    const Names january = {"dates/jan1.txt", "dates/jan31.txt"};
    // Sorted by name and not by date, which is why feb1.txt comes before jan1.txt.
    const Names all = {"dates/dec31.txt", "dates/feb1.txt", "dates/jan1.txt", "dates/jan31.txt"};
    // UnsetString and the empty string are separate inputs, and the rows cover both. As an example
    // of the inclusive limits, a lower bound of 20240101000001 drops jan1.txt, written at
    // midnight, and keeps the two later files.
    struct DateCase {
        std::string jo, job;
        Names expected;
    } cases[] = {
        {"20240101", "20240131", january},    // a date alone covers its whole day
        {"240101", "240131", january},        // two-digit years
        {"l20240101", "l20240131", january},  // a leading lower-case l
        {"l240101", "l240131", january},
        {"20240101000000", "20240131235959", january},  // both bounds inclusive
        {"240101000000", "240131235959", january},
        {"20240101000001", UnsetString, {"dates/feb1.txt", "dates/jan31.txt"}},
        {UnsetString, "240131235958", {"dates/dec31.txt", "dates/jan1.txt"}},
        {"20240201", UnsetString, {"dates/feb1.txt"}},
        {UnsetString, "20231231", {"dates/dec31.txt"}},
        {"", "", all},                    // the empty string is no bound
        {"l", "2024", all},               // nor is any other length
        {"L20240101", "L20240131", all},  // an upper-case L is not the prefix: 9 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("jo=" + c.jo + " job=" + c.job);
        TArchiverOptions options;
        options.jo = c.jo;
        options.job = c.job;
        EXPECT_EQ(List(options, Patterns({"dates/*.txt"})), c.expected);
    }
}

TEST_F(FileListingTest, TwoDigitYearsFallWithinFiftyYearsOfNow) {
    // Read from the clock, so the fifty-year window moves along with it and the test does not
    // expire. If now is 2024, "74" means 1974 but "73" means 2073.
    const int now = platform::CurrentYear();
    WriteFile(root_ / "old.txt");
    // The middle of the year, far from both bounds, so the time zone cannot push the file out of
    // its year.
    SetLocalTime(root_ / "old.txt", now - 50, 6, 15, 12, 0, 0);
    char jo[16], job[16];
    // now - 50 is still read as that year, not a century later...
    std::snprintf(jo, sizeof jo, "%02d0101", (now - 50) % 100);
    // %02d keeps the leading zero, without which a year such as 2007 would give five digits and no
    // longer count as a date.
    std::snprintf(job, sizeof job, "%02d1231", (now - 50) % 100);
    TArchiverOptions options;
    options.jo = jo;
    options.job = job;
    // The other text files were written just now, so the upper bound leaves them out.
    EXPECT_EQ(List(options, Patterns({"*.txt"})), (Names{"old.txt"}));
    // ...while the year before it is read as 49 years ahead, which no file reaches yet.
    std::snprintf(jo, sizeof jo, "%02d0101", (now - 51) % 100);
    // The first listing has reset both bounds, so they are set afresh. This one lies in the
    // future, and even the files written a moment ago fall before it.
    options.jo = jo;
    options.job = UnsetString;
    EXPECT_EQ(List(options, Patterns({"*.txt"})), Names{});
}

TEST_F(FileListingTest, MalformedDateRaisesConvertErrorAndRestoresTheDirectory) {
    // These strings all have a length that counts as a date, so they are parsed and not ignored as
    // "2024" would be. They fail on a letter, 30 February, month 13, hour 25, dashes, and a letter
    // in the seconds.
    for (const char* bad : {"2024013x", "20240230", "20241301", "240101250000", "l2024-1-1", "2024010112000x"}) {
        SCOPED_TRACE(bad);
        TArchiverOptions options;
        options.job = bad;
        bool abort = false;
        EXPECT_THROW(ExpandFileList(options, root_.string(), {}, abort, {}), platform::EConvertError);
        EXPECT_EQ(platform::GetCurrentDir(), startDir_);
    }
}

TEST_F(FileListingTest, BaseDirectoryThatCannotBeEnteredRaisesInOutErrorNamingIt) {
    const std::string missing = (root_ / "missing").string();
    TArchiverOptions options;
    bool abort = false;
    // Caught by hand and not with EXPECT_THROW, because the path and the message inside the
    // exception are checked too.
    try {
        ExpandFileList(options, missing, {}, abort, {});
        FAIL() << "no error raised";
    } catch (const platform::EInOutError& error) {
        EXPECT_EQ(error.Path(), missing);
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
    EXPECT_EQ(platform::GetCurrentDir(), startDir_);
    // A file is no directory either.
    EXPECT_THROW(ExpandFileList(options, (root_ / "a.txt").string(), {}, abort, {}), platform::EInOutError);
}

TEST_F(FileListingTest, LinksToFilesAreListedLinksToDirectoriesNotFollowed) {
    // The target is relative to sub, so the link leads back to the base directory. If the descent
    // followed it, names starting with sub/loop/ would appear.
    fs::create_directory_symlink("..", root_ / "sub" / "loop");
    fs::create_directory_symlink(root_ / "sub" / "deep", root_ / "deeplink");
    fs::create_symlink("a.txt", root_ / "link.txt");
    // Its target does not exist, so there is no file behind the name and the expected list leaves
    // it out, though "*.txt" matches it.
    fs::create_symlink("nowhere.txt", root_ / "dangling.txt");
    TArchiverOptions options;
    options.r = 1;
    EXPECT_EQ(List(options, Patterns({"*.txt"})), (Names{".hiddendir/e.txt", "a.txt", "link.txt", "report.txt",
                                                         "sub/deep/d.txt", "sub/deep/report.txt", "sub/report.txt"}));
    // Named as a pattern with r=2, a link to a directory is listed like the directory.
    options.r = 2;
    // The names keep the link's own name as their directory and do not show the place it points
    // to. r had to be set again, as the first listing put it back to -1.
    EXPECT_EQ(List(options, Patterns({"deeplink"})), (Names{"deeplink/d.txt", "deeplink/report.txt"}));
}

TEST_F(FileListingTest, DevicesAndPipesAreNeverFilesToPack) {
    // "p*" matches the name and a=1 rules out the hidden-file check, so nothing but the file type
    // keeps the pipe out of the list.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
    TArchiverOptions options;
    options.a = 1;
    EXPECT_EQ(List(options, Patterns({"p*"})), Names{});
}

TEST_F(FileListingTest, NamesThatAreNotValidInTheCodePageAreFound) {
    // The escapes are raw bytes that do not form valid UTF-8. Under CP932 the lone E9 at the end
    // of the first name is a lead byte with no second byte, while the second name is valid there.
    const std::string latin1Directory = "caf\xE9", shiftJisDirectory = "\x8F\x91\x97\xDE",
                      latin1Name = "r\xE9sum\xE9.txt";
    fs::create_directory(root_ / latin1Directory);
    fs::create_directory(root_ / shiftJisDirectory);
    WriteFile(root_ / latin1Directory / "notes.txt");
    WriteFile(root_ / shiftJisDirectory / "memo.txt");
    WriteFile(root_ / latin1Name);
    for (platform::CodePage codePage : {platform::CodePage::Utf8, platform::CodePage::Cp932}) {
        SCOPED_TRACE(codePage == platform::CodePage::Utf8 ? "UTF-8" : "CP932");
        platform::SetCodePageOverride(codePage);
        TArchiverOptions options;
        // The expected names are the same bytes under both code pages, so a conversion that
        // replaced an invalid byte would show up as a difference. In the order, r followed by E9
        // comes after report.txt because bytes compare as unsigned.
        EXPECT_EQ(List(options, Patterns({latin1Directory + "/notes.txt", shiftJisDirectory + "/*.txt", "r*.txt"})),
                  (Names{latin1Directory + "/notes.txt", "report.txt", latin1Name, shiftJisDirectory + "/memo.txt"}));
    }
    // The override stays in force until it is cleared, and later tests would otherwise run under
    // CP932.
    platform::SetCodePageOverride(std::nullopt);
}

// The program's working directory may be removed while it runs; a listing from a base
// directory does not need it.
TEST_F(FileListingTest, ListingNeedsNoCurrentDirectory) {
    struct ReturnToStart {
        std::string dir;
        // The destructor runs before TearDown, which compares the current directory with
        // startDir_, and it also runs when the test ends early.
        ~ReturnToStart() { platform::SetCurrentDir(dir); }
    } returnToStart{startDir_};
    const fs::path gone = root_ / "gone";
    fs::create_directory(gone);
    platform::ChDir(gone.string());
    // Linux lets a process remove its own working directory; after that the system can no longer
    // give a path for it, so the listing has nothing it could return to by name.
    fs::remove(gone);
    TArchiverOptions options;
    options.r = 1;
    EXPECT_EQ(List(options, Patterns({"report.txt"})), (Names{"report.txt", "sub/deep/report.txt", "sub/report.txt"}));
}

// A bind mount of the base directory below itself makes a loop that no link check sees; the
// directory reached again is not walked again. The mount lives in a mount namespace of this
// test process alone.
TEST_F(FileListingTest, DirectoryReachedTwiceIsWalkedOnce) {
    // The order matters: the mounts are made private only once the process has its own namespace.
    // Without that step the bind mount could spread to the rest of the system. If unshare fails,
    // the mount call is not tried and the test is skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no permission to mount here";
    const fs::path again = root_ / "sub" / "again";
    fs::create_directory(again);
    // sub/again now shows the base directory itself, so a walk that entered it again would add
    // sub/again/report.txt.
    ASSERT_EQ(::mount(root_.c_str(), again.c_str(), nullptr, MS_BIND, nullptr), 0);
    TArchiverOptions options;
    options.r = 1;
    // The result is kept and checked after the unmount, so that the mount is gone before TearDown
    // removes the tree; otherwise the removal would reach the base directory through it.
    Names listed = List(options, Patterns({"report.txt"}));
    ::umount2(again.c_str(), MNT_DETACH);
    EXPECT_EQ(listed, (Names{"report.txt", "sub/deep/report.txt", "sub/report.txt"}));
}

// Root reads every directory whatever its mode, so the unreadable directory is listed by a
// child process that has given up root for the unprivileged "nobody" user.
TEST_F(FileListingTest, UnreadableDirectoryIsSkipped) {
    fs::create_directory(root_ / "locked");
    WriteFile(root_ / "locked" / "secret.txt");
    // Locked after the file has been written, since without permissions an ordinary user could no
    // longer create it.
    fs::permissions(root_ / "locked", fs::perms::none);
    // mkdtemp makes the directory accessible to its owner alone, so the other user in the child
    // needs read and search rights here to list anything.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

    // Created before the fork so that both processes hold its ends; the child sends its names
    // through it to the parent, which does the checking.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit on each path, so it never returns into the test framework and
    // does not run TearDown on the tree the parent still uses.
    if (child == 0) {
        ::close(out[0]);
        // Somewhere the unprivileged user may return to when the listing restores the directory.
        if (::chdir("/") != 0) ::_exit(2);
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups. Started as an ordinary user, the child skips this, as the directory's mode
        // already applies to it.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        try {
            TArchiverOptions options;
            options.r = 1;
            bool abort = false;
            auto list = ExpandFileList(options, root_.string(), Patterns({"*.txt"}), abort, {});
            std::string text;
            for (const auto& name : *list) text += name + "\n";
            // The text is under a hundred bytes and fits in the pipe, so the child can finish
            // before the parent starts to read.
            if (::write(out[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
            ::_exit(0);
        } catch (...) {
            ::_exit(5);
        }
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // Reads until end of file, which comes only when no process holds the write end any more. That
    // is why the parent closes its own copy first; otherwise this loop would wait forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code has a meaning only after a normal exit, so this is checked first. The code
    // then names the step that failed: 2 for chdir, 3 for giving up root, 4 for the write and 5
    // for an exception.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // locked/secret.txt is absent and no exception was raised, so the walk passed over the
    // directory and went on to the entries after it.
    EXPECT_EQ(text, ".hiddendir/e.txt\na.txt\nreport.txt\nsub/deep/d.txt\nsub/deep/report.txt\nsub/report.txt\n");
}

}  // namespace
}  // namespace mizuru
